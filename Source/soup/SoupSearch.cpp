// The soup search (SoupSearch.h): soups named, settled, separated and
// counted a chunk at a time on threads; the haul, its text and the
// checkpoint.

#include "soup/SoupSearch.h"

#include <algorithm>
#include <condition_variable>
#include <iomanip>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "soup/SoupSeed.h"

namespace soup {

std::uint64_t Haul::total() const {
  std::uint64_t sum = 0;
  for (const auto& entry : objects) sum += entry.second;
  return sum;
}

void Haul::add(const std::string& code, std::uint64_t soup, std::uint64_t count) {
  objects[code] += count;
  auto found = first.find(code);
  if (found == first.end()) {
    first.emplace(code, soup);
  } else if (soup < found->second) {
    found->second = soup;
  }
}

void Haul::add(const Haul& other) {
  soups += other.soups;
  for (const auto& [code, count] : other.objects) add(code, other.first.at(code), count);
  for (const auto& entry : other.unsettled) unsettled.insert(entry);
}

std::string name_of(const SoupSettings& settings, std::uint64_t k) {
  return settings.named ? settings.seed : soup_name(settings.seed, k);
}

void search_soup(const SoupSettings& settings, std::uint64_t k, Separator& separator, Haul& haul) {
  const std::vector<step::PlaneCell> cells =
      soup_cells(name_of(settings, k), settings.w, settings.h, settings.density);
  const SettledSoup settled = settle_soup(cells, settings.rule, settings.limits);
  ++haul.soups;
  if (!settled.settled) {
    haul.unsettled[k] = growth_name(settled.growth);
    return;
  }
  for (const AshObject& object : separator.separate(settled.ash)) {
    if (!object.code.empty()) haul.add(object.code, k);
  }
  for (const step::FlownShip& ship : settled.ships) {
    for (const AshObject& object : separator.cluster_objects(patch_of(ship.cells), ship.period)) {
      if (!object.code.empty()) haul.add(object.code, k);
    }
  }
}

std::uint64_t SoupSearch::chunks() const {
  if (settings_.count == UINT64_MAX) return UINT64_MAX;
  return (settings_.count + CHUNK - 1) / CHUNK;
}

Haul SoupSearch::run_chunk(std::uint64_t chunk, Separator& separator,
                           const std::atomic<bool>* stop) const {
  Haul haul;
  const std::uint64_t first = chunk * CHUNK;
  const std::uint64_t last = std::min(first + CHUNK, settings_.count);
  for (std::uint64_t k = first; k < last; ++k) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) break;
    search_soup(settings_, k, separator, haul);
  }
  return haul;
}

void SoupSearch::take(std::uint64_t chunk, const Haul& haul) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!done_.insert(chunk).second) return;
  haul_.add(haul);
  if (keep_finished_) finished_.emplace_back(chunk, haul);
}

void SoupSearch::keep_finished(bool keep) {
  const std::lock_guard<std::mutex> lock(mutex_);
  keep_finished_ = keep;
}

std::vector<std::pair<std::uint64_t, Haul>> SoupSearch::take_finished() {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::pair<std::uint64_t, Haul>> taken;
  taken.swap(finished_);
  return taken;
}

bool SoupSearch::done(std::uint64_t chunk) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return done_.count(chunk) != 0;
}

Haul SoupSearch::haul() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return haul_;
}

std::uint64_t SoupSearch::soups_done() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return haul_.soups;
}

namespace {

// A chunk under way: its soups handed out one at a time to whichever threads
// take them (the thread that took the chunk, and those left without a chunk
// of their own, which help finish it), and the haul of those finished
// gathered, a share from each thread. The chunk is whole once every one of
// its soups is finished; an interrupt leaves it short, and it is dropped.
struct ChunkWork {
  ChunkWork(std::uint64_t chunk_, std::uint64_t first, std::uint64_t last_)
      : chunk(chunk_), last(last_), size(last_ - first), next(first) {}
  const std::uint64_t chunk;
  const std::uint64_t last;  // one past its last soup
  const std::uint64_t size;
  std::atomic<std::uint64_t> next;  // its next soup not yet handed out
  std::mutex mutex;
  Haul haul;                   // of the soups finished, under mutex
  std::uint64_t finished = 0;  // soups finished, under mutex
};

}  // namespace

void SoupSearch::run(int threads, const std::atomic<bool>& stop, const std::function<void()>& tick,
                     std::chrono::milliseconds interval, const NextChunk& given) {
  std::mutex hand_out;
  std::uint64_t next = 0;
  const std::uint64_t end = chunks();
  auto next_chunk = [&](std::uint64_t& chunk) {
    if (given) return given(chunk);
    const std::lock_guard<std::mutex> lock(hand_out);
    while (next < end && done(next)) ++next;
    if (next >= end) return false;
    chunk = next++;
    return true;
  };
  // The chunks under way that still have soups to hand out.
  std::mutex under_way_mutex;
  std::vector<std::shared_ptr<ChunkWork>> under_way;
  // Soups of `work` run until none are left to hand out or the search is
  // stopped, this thread's share of the haul then added to the chunk's; the
  // thread whose share finishes the chunk takes it in.
  auto share = [&](ChunkWork& work, Separator& separator, Haul& mine) {
    mine = Haul();
    while (!stop.load(std::memory_order_relaxed)) {
      const std::uint64_t k = work.next.fetch_add(1);
      if (k >= work.last) break;
      search_soup(settings_, k, separator, mine);
    }
    if (mine.soups == 0) return;
    const std::lock_guard<std::mutex> lock(work.mutex);
    work.haul.add(mine);
    work.finished += mine.soups;
    if (work.finished == work.size) take(work.chunk, work.haul);
  };
  auto forget = [&](const ChunkWork& work) {
    const std::lock_guard<std::mutex> lock(under_way_mutex);
    const auto found = std::find_if(under_way.begin(), under_way.end(),
                                    [&](const auto& held) { return held.get() == &work; });
    if (found != under_way.end()) under_way.erase(found);
  };
  // The chunk under way with the most soups left to hand out, if any.
  auto to_help = [&]() -> std::shared_ptr<ChunkWork> {
    const std::lock_guard<std::mutex> lock(under_way_mutex);
    std::shared_ptr<ChunkWork> most;
    std::uint64_t most_left = 0;
    for (const auto& work : under_way) {
      const std::uint64_t at = work->next.load(std::memory_order_relaxed);
      if (at < work->last && work->last - at > most_left) {
        most = work;
        most_left = work->last - at;
      }
    }
    return most;
  };
  std::atomic<int> running{threads};
  std::mutex finished_mutex;
  std::condition_variable finished;
  std::vector<std::thread> workers;
  workers.reserve(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      Separator separator(settings_.rule);
      Haul mine;
      std::uint64_t chunk = 0;
      while (!stop.load() && next_chunk(chunk)) {
        const std::uint64_t first = chunk * CHUNK;
        const auto work =
            std::make_shared<ChunkWork>(chunk, first, std::min(first + CHUNK, settings_.count));
        {
          const std::lock_guard<std::mutex> lock(under_way_mutex);
          under_way.push_back(work);
        }
        share(*work, separator, mine);
        forget(*work);
      }
      // No chunks left to start: help finish those under way.
      while (!stop.load()) {
        const std::shared_ptr<ChunkWork> work = to_help();
        if (!work) break;
        share(*work, separator, mine);
      }
      const std::lock_guard<std::mutex> lock(finished_mutex);
      --running;
      finished.notify_all();
    });
  }
  {
    std::unique_lock<std::mutex> lock(finished_mutex);
    while (running.load() > 0) {
      finished.wait_for(lock, interval);
      lock.unlock();
      if (tick) tick();
      lock.lock();
    }
  }
  for (std::thread& worker : workers) worker.join();
}

namespace {

// FNV-1a, for the checkpoint's checksum.
std::uint64_t checksum(const std::string& text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string hex(const std::string& text) {
  std::ostringstream out;
  for (const char c : text) {
    out << std::hex << std::setw(2) << std::setfill('0')
        << static_cast<unsigned>(static_cast<unsigned char>(c));
  }
  return text.empty() ? "-" : out.str();
}

constexpr const char* CHECKPOINT_HEADER = "tessarwick soup checkpoint 1";

}  // namespace

std::string SoupSearch::haul_text(const Haul& haul) {
  std::ostringstream out;
  out << "soups " << haul.soups << "\n";
  for (const auto& [code, count] : haul.objects) {
    out << "object " << code << " " << count << " " << haul.first.at(code) << "\n";
  }
  for (const auto& [k, growth] : haul.unsettled) out << "unsettled " << k << " " << growth << "\n";
  out << "end\n";
  return out.str();
}

bool SoupSearch::read_haul(const std::string& text, Haul& haul) {
  std::istringstream in(text);
  haul = Haul();
  std::string word;
  while (in >> word) {
    if (word == "soups") {
      if (!(in >> haul.soups)) return false;
    } else if (word == "object") {
      std::string code;
      std::uint64_t count = 0;
      std::uint64_t first = 0;
      if (!(in >> code >> count >> first)) return false;
      haul.objects[code] = count;
      haul.first[code] = first;
    } else if (word == "unsettled") {
      std::uint64_t k = 0;
      std::string growth;
      if (!(in >> k >> growth)) return false;
      haul.unsettled[k] = growth;
    } else {
      return word == "end";
    }
  }
  return false;
}

std::string SoupSearch::identity() const {
  std::ostringstream out;
  out << "search " << settings_.rule.text() << " " << settings_.w << "x" << settings_.h << " "
      << std::setprecision(17) << settings_.density << " " << settings_.count << " "
      << settings_.limits.max_generations << " " << settings_.limits.max_period << " "
      << hex(settings_.seed);
  return out.str();
}

std::string SoupSearch::checkpoint() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::ostringstream body;
  body << CHECKPOINT_HEADER << "\n" << identity() << "\nchunks " << done_.size();
  for (const std::uint64_t chunk : done_) body << " " << chunk;
  body << "\n" << haul_text(haul_);
  const std::string text = body.str();
  return text + "checksum " + std::to_string(checksum(text)) + "\n";
}

bool SoupSearch::restore(const std::string& text, std::string& error) {
  const std::size_t mark = text.rfind("checksum ");
  if (text.rfind(CHECKPOINT_HEADER, 0) != 0 || mark == std::string::npos) {
    error = "is not a soup search checkpoint";
    return false;
  }
  if (text.substr(mark) != "checksum " + std::to_string(checksum(text.substr(0, mark))) + "\n") {
    error = "is damaged (its checksum does not match)";
    return false;
  }
  std::istringstream in(text.substr(0, mark));
  std::string line;
  std::getline(in, line);
  std::getline(in, line);
  if (line != identity()) {
    error = "is of another search (" + line + ")";
    return false;
  }
  std::string word;
  std::size_t count = 0;
  in >> word >> count;
  std::set<std::uint64_t> done;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t chunk = 0;
    if (!(in >> chunk)) {
      error = "is damaged";
      return false;
    }
    done.insert(chunk);
  }
  std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Haul haul;
  if (word != "chunks" || !read_haul(rest, haul)) {
    error = "is damaged";
    return false;
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  done_ = std::move(done);
  haul_ = std::move(haul);
  return true;
}

namespace {

std::string json_string(const std::string& text) {
  std::ostringstream out;
  out << '"';
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out << '\\' << c;
    } else if (u < 0x20) {
      out << "\\u" << std::hex << std::setw(4) << std::setfill('0') << static_cast<unsigned>(u)
          << std::dec;
    } else {
      out << c;
    }
  }
  out << '"';
  return out.str();
}

}  // namespace

std::vector<std::pair<std::string, std::uint64_t>> by_count(const Haul& haul) {
  std::vector<std::pair<std::string, std::uint64_t>> rows(haul.objects.begin(), haul.objects.end());
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return rows;
}

std::string haul_json(const SoupSettings& settings, const Haul& haul) {
  std::ostringstream out;
  out << "{\"soups\": " << haul.soups << ", \"rule\": " << json_string(settings.rule.text())
      << ", \"size\": \"" << settings.w << "x" << settings.h
      << "\", \"density\": " << std::setprecision(17) << settings.density
      << ", \"seed\": " << json_string(settings.seed) << ", \"objects\": {";
  const char* comma = "";
  for (const auto& [code, count] : by_count(haul)) {
    out << comma << json_string(code) << ": " << count;
    comma = ", ";
  }
  out << "}, \"unsettled\": {";
  comma = "";
  for (const auto& [k, growth] : haul.unsettled) {
    out << comma << json_string(name_of(settings, k)) << ": " << json_string(growth);
    comma = ", ";
  }
  out << "}}";
  return out.str();
}

}  // namespace soup
