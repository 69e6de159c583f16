#include "MainHeader.h"
#include "step/Rule.h"

namespace {

// Rulestrings in the notation Life tools share:
//   "B3/S23"  birth digits after B, survival digits after S; letters in either
//             case, the parts in either order, digits may be empty, and the
//             slash may be left out ("b3s23"); a B part alone ("B234") has
//             no survival (B234/S);
//   "23/3"    the older survival/birth form.
// Digits 0 .. 8, each at most once in a part. Fills `born` and `stays` (nine
// entries each) and returns true only for a rule wholly in one of the forms.
bool parse_rule(const std::string& rule, bool born[9], bool stays[9]) {
  std::fill(born, born + 9, false);
  std::fill(stays, stays + 9, false);
  std::size_t at = 0;
  auto digits = [&](bool into[9]) {
    for (; at < rule.size() && rule[at] >= '0' && rule[at] <= '9'; ++at) {
      const int n = rule[at] - '0';
      if (n > 8 || into[n]) return false;
      into[n] = true;
    }
    return true;
  };
  auto letter = [&](std::size_t pos) {
    return pos < rule.size()
               ? static_cast<char>(std::tolower(static_cast<unsigned char>(rule[pos])))
               : '\0';
  };
  if (rule.empty()) return false;

  if (letter(0) == 'b' || letter(0) == 's') {
    bool seen_b = false;
    bool seen_s = false;
    for (int part = 0; part < 2; ++part) {
      if (part == 1 && seen_b && at == rule.size()) return true;
      if (part == 1 && at < rule.size() && rule[at] == '/') ++at;
      const char which = letter(at);
      if (which == 'b' && !seen_b) {
        seen_b = true;
      } else if (which == 's' && !seen_s) {
        seen_s = true;
      } else {
        return false;
      }
      ++at;
      if (!digits(which == 'b' ? born : stays)) return false;
    }
    return at == rule.size();
  }
  if (!digits(stays) || at >= rule.size() || rule[at] != '/') return false;
  ++at;
  return digits(born) && at == rule.size();
}

void apply_rule(const bool born[9], const bool stays[9]) {
  std::copy(born, born + 9, NumbToLive);
  std::copy(stays, stays + 9, NumbToStay);
}

std::string trim(const std::string& text) {
  const char* space = " \t\r";
  const std::size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// map() and release_map() take outside indexes: one outside the pool (or a
// pool not set up) is refused with an error entry.
bool in_pool(int index, int count, const void* arrays, const char* operation) {
  if (arrays != nullptr && index >= 0 && index < count) return true;
  log_error(operation, " : index ", index,
            " is outside the map pool (size : ", arrays != nullptr ? count : 0, ")");
  return false;
}

}  // namespace

HANDLER::~HANDLER() { deinit(); }

bool HANDLER::init() {
  if (working) {
    log_error("Another instance is already running");
    return false;
  }
  // After a start that failed in init_allocator the log is still there and is
  // kept; only the pool is built again.
  if (Global_log == nullptr) Global_log = new LoG(log_file_name);
  owner = this;
  log_write("<-  Tessarwick  ->", '\n', " V1.0 -- 09/05/08 ", '\n', '\n');
  LoG::console_line("<-  Tessarwick  ->");
  LoG::console_line(" V1.0 -- 09/05/08 ");
  if (!init_allocator(2)) return false;
  working = true;
  return true;
}

void HANDLER::deinit() {
  // Nothing started, the run has ended already, or it is another handler's.
  if (Global_log == nullptr || owner != this) return;
  owner = nullptr;
  destroy_pool();
  log_write('\n', "Process Terminated", '\n', "<---------------->", '\n');
  delete Global_log;
  Global_log = nullptr;
  LoG::console_line("Process Terminated");
  LoG::console_line("<---------------->");
}

bool HANDLER::init_allocator(int nbmap) {
  std::unique_ptr<TABLE*[]> tables(new (std::nothrow) TABLE*[nbmap]());
  std::unique_ptr<bool[]> occupation(new (std::nothrow) bool[nbmap]());
  if (!tables || !occupation) {
    log_error("Unable to allocate memory table");
    return false;
  }
  for (int i = 0; i < nbmap; ++i) {
    try {
      tables[i] = new TABLE(MAP_MAX_X, MAP_MAX_Y);
    } catch (const std::bad_alloc&) {
      tables[i] = nullptr;
    }
    if (tables[i] == nullptr) {
      log_error("Unable to allocate ", i, " map(s)");
      for (int made = 0; made < i; ++made) delete tables[made];
      return false;
    }
    log_write("Map address : ", static_cast<void*>(tables[i]), '\n');
  }
  destroy_pool();  // a pool set up before is replaced, not leaked
  map_tabl = tables.release();
  map_occupation = occupation.release();
  nb_map = nbmap;
  return true;
}

void HANDLER::set_map_size(int width, int height) {
  MAP_MAX_X = width;
  MAP_MAX_Y = height;
}

void HANDLER::set_log_file(const std::string& path) { log_file_name = path; }

int HANDLER::acquire_map() {
  if (map_tabl == nullptr) {
    log_error("acquire_map : there is no map pool outside a run");
    return -1;
  }
  for (int i = 0; i < nb_map; ++i) {
    if (map_occupation[i]) continue;
    if (map_tabl[i] != nullptr) {
      map_tabl[i]->clear(false);
    } else {
      log_error("Returning NULL address : ", static_cast<void*>(map_tabl[i]), " (Index : ", i, ")");
    }
    map_occupation[i] = true;
    return i;
  }

  // None free: grow by one. Both new arrays are obtained before the table so
  // that a failure leaves the pool as it was.
  const int added = nb_map;
  log_write("Adding MAP to memory", '\n');
  std::unique_ptr<TABLE*[]> tables(new TABLE*[added + 1]);
  std::unique_ptr<bool[]> occupation(new bool[added + 1]);
  std::copy(map_tabl, map_tabl + added, tables.get());
  std::copy(map_occupation, map_occupation + added, occupation.get());
  tables[added] = nullptr;
  try {
    tables[added] = new TABLE(MAP_MAX_X, MAP_MAX_Y);
  } catch (const std::bad_alloc&) {
    log_error("BADALOC");
  }
  if (tables[added] == nullptr) log_error("Unable to allocate new map");
  occupation[added] = true;
  delete[] map_tabl;
  delete[] map_occupation;
  map_tabl = tables.release();
  map_occupation = occupation.release();
  nb_map = added + 1;
  return added;
}

void HANDLER::release_map(int index) {
  if (!in_pool(index, nb_map, map_tabl, "release_map")) return;
  map_occupation[index] = false;
}

TABLE* HANDLER::map(int index) {
  if (!in_pool(index, nb_map, map_tabl, "map")) return nullptr;
  if (map_tabl[index] == nullptr) {
    log_error("Trying to connnect NULL address (", 0, "==", static_cast<void*>(map_tabl[index]),
              ")");
  }
  if (map_occupation[index]) return map_tabl[index];
  log_error("Unused Table");
  return nullptr;
}

void HANDLER::clear_all_map() {
  if (map_tabl == nullptr) {
    log_error("clear_all_map : there is no map pool outside a run");
    return;
  }
  destroy_pool();
}

void HANDLER::destroy_pool() {
  if (map_tabl != nullptr) {
    for (int i = 0; i < nb_map; ++i) delete map_tabl[i];
  }
  delete[] map_tabl;
  delete[] map_occupation;
  map_tabl = nullptr;
  map_occupation = nullptr;
}

bool HANDLER::unpack_rule(const std::string& rule) {
  bool born[9];
  bool stays[9];
  if (!parse_rule(rule, born, stays)) {
    log_error("Invalid rule \"", rule, "\"");
    return false;
  }
  apply_rule(born, stays);
  return true;
}

bool HANDLER::read_rule(const std::string& rule, bool born[9], bool stays[9]) {
  return parse_rule(rule, born, stays);
}

std::string HANDLER::rule_string() { return Rule::of_globals().text(); }

bool HANDLER::load_cmd_file(const std::string& path) {
  std::ifstream in;
  std::error_code ignored;
  if (!std::filesystem::is_directory(path, ignored)) in.open(path);
  if (!in.is_open()) {
    log_error("Unable to read command file \"", path, "\"");
    return false;
  }
  // The whole file is checked first; its rule is applied only when every
  // line is good (the last "rule" line wins).
  bool have_rule = false;
  bool born[9];
  bool stays[9];
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string text = trim(line);
    if (text.empty() || text[0] == '#') continue;
    const std::size_t gap = text.find_first_of(" \t");
    const std::string command = text.substr(0, gap);
    const std::string argument = gap == std::string::npos ? std::string() : trim(text.substr(gap));
    if (command != "rule") {
      log_error("Command file \"", path, "\" line ", number, " : unknown command \"", command,
                "\"");
      return false;
    }
    if (!parse_rule(argument, born, stays)) {
      log_error("Command file \"", path, "\" line ", number, " : invalid rule \"", argument, "\"");
      return false;
    }
    have_rule = true;
  }
  if (in.bad()) {
    log_error("Unable to read command file \"", path, "\"");
    return false;
  }
  if (have_rule) apply_rule(born, stays);
  return true;
}
