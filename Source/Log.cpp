#include "MainHeader.h"

std::ostream* LoG::console = &std::cout;

LoG::LoG(std::string name) : file_name(std::move(name)) {
  // Output only and positioned at the end, without append: a missing file is
  // created and an existing one is emptied.
  if (!file_name.empty()) log_file.open(file_name, std::ios::out | std::ios::ate);
  if (log_file.is_open()) {
    working = true;
  } else if (!file_name.empty()) {
    const int reason = errno;
    std::cerr << "tessarwick: cannot open log file '" << file_name << "': " << std::strerror(reason)
              << "; log lines will not be written" << std::endl;
  }
  start = static_cast<long>(std::time(nullptr));
  log_list.emplace_back(LINE_PREFIX);
}

LoG::~LoG() {
  flush();
  log_file.close();
}

LoG& LoG::operator<<(const std::string& text) {
  log_list.back() += text;
  return *this;
}

LoG& LoG::operator<<(const char* text) {
  log_list.back() += text;
  return *this;
}

LoG& LoG::operator<<(char c) {
  log_list.back() += c;
  if (c == '\n') newline();
  return *this;
}

LoG& LoG::operator<<(bool value) { return *this << get_string(value ? 1 : 0); }

LoG& LoG::operator<<(int value) { return *this << get_string(value); }

LoG& LoG::operator<<(long value) { return *this << get_string(value); }

LoG& LoG::operator<<(void* address) {
  if (console != nullptr) *console << address << std::endl;
  return *this;
}

void LoG::console_line(const std::string& text) {
  if (console != nullptr) *console << text << std::endl;
}

std::string LoG::get_string(long value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

void LoG::newline() {
  log_list.emplace_back(LINE_PREFIX);
  if (log_list.size() >= LOG_BATCH_LINES) flush();
}

void LoG::flush() {
  if (working) {
    // The report is worked out for the file and again, clock read anew, for the console.
    auto report = [&](std::ostream& out) {
      out << LINE_PREFIX << "Log Flush after " << static_cast<long>(std::time(nullptr)) - start
          << " seconds (Size : " << log_list.size() << ")" << std::endl;
    };
    for (const std::string& line : log_list) log_file << line;
    report(log_file);
    if (log_file.fail()) report_write_failure();
    if (console != nullptr) report(*console);
  }
  log_list.clear();
  log_list.emplace_back(LINE_PREFIX);
}

void LoG::report_write_failure() {
  if (!write_failure_reported) {
    const int reason = errno;
    std::cerr << "tessarwick: writing log file '" << file_name << "' failed ("
              << std::strerror(reason) << "); log lines are being lost" << std::endl;
    write_failure_reported = true;
  }
  // Later batches try again: the disk may have room by then.
  log_file.clear();
}

float LoG::get_number(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return 0.0F;
  const std::size_t last = text.find_last_not_of(' ');
  const std::string body = text.substr(first, last - first + 1);
  // strtof alone would accept leading white space of any kind, hex, "inf" and
  // "nan"; only plain decimal numbers are taken.
  if (body.find_first_not_of("+-.0123456789eE") != std::string::npos) return 0.0F;
  char* end = nullptr;
  errno = 0;
  const float value = std::strtof(body.c_str(), &end);
  if (end != body.c_str() + body.size() || errno == ERANGE) return 0.0F;
  return value;
}
