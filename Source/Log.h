#ifndef TESSARWICK_LOG_H
#define TESSARWICK_LOG_H

#include <fstream>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

// The run's line log. Text is gathered in memory as a list of lines; the last
// one, the current line, receives everything appended. Every line opens with
// LINE_PREFIX. A newline written through operator<<(char) completes the
// current line; when that brings the list to LOG_BATCH_LINES lines, the whole
// list goes to the file in one batch followed by a batch report
// ("Log Flush after <s> seconds (Size : <n>)"), which is also shown on the
// console. The destructor writes whatever is still held.
//
// If the file cannot be opened the log still works in memory: batches are
// dropped (so memory stays bounded) and one line on standard error says why.
// An empty file name asks for no file at all: the same, without that line.
//
// The console is standard output unless set_console() names another stream
// (or none): the batch reports, pointers and the handler's banner and closing
// lines all go there, so a program whose standard output carries results can
// move them out of the way once.
//
// Several threads may write at once through log_write() and log_error()
// below: each call holds the log's lock for all of its pieces, so the text of
// one call is never interleaved with another's. Code that chains << itself
// holds the lock with hold() for as long as its text must stay together.
class LoG {
 public:
  explicit LoG(std::string file_name);
  ~LoG();
  LoG(const LoG&) = delete;
  LoG& operator=(const LoG&) = delete;

  LoG& operator<<(const std::string& text);
  LoG& operator<<(const char* text);
  LoG& operator<<(char c);
  LoG& operator<<(bool value);
  LoG& operator<<(int value);
  LoG& operator<<(long value);
  // Prints the pointer on the console only; nothing is appended to the line.
  LoG& operator<<(void* address);

  static std::string get_string(long value);
  void newline();
  void flush();
  bool isWorking() const { return working; }
  // Lines held in memory, the current line included.
  int size() const { return static_cast<int>(log_list.size()); }
  // The number that `text` holds (surrounding spaces allowed), or 0 when the
  // text is not wholly a number.
  static float get_number(const std::string& text);

  // Holds the log's lock (recursive: the holder may call log_write()).
  std::unique_lock<std::recursive_mutex> hold() {
    return std::unique_lock<std::recursive_mutex>(lock);
  }

  // Where console lines go; nullptr sends them nowhere.
  static void set_console(std::ostream* stream) { console = stream; }
  // One line on the console, ended and flushed.
  static void console_line(const std::string& text);

 private:
  void report_write_failure();

  std::vector<std::string> log_list;
  std::fstream log_file;
  long start = 0;
  bool working = false;
  std::string file_name;
  bool write_failure_reported = false;
  std::recursive_mutex lock;
  static std::ostream* console;
};

inline constexpr const char* LINE_PREFIX = "->         : ";
inline constexpr const char* ERROR_PREFIX = "-> ERROR   : ";
// A batch is written when a completed line brings the list to this many lines.
inline constexpr std::size_t LOG_BATCH_LINES = 100;

extern LoG* Global_log;

// Appends the pieces to the run's log through its own << operations; does
// nothing while there is no log (before the run starts or after it ended).
template <typename... Pieces>
void log_write(const Pieces&... pieces) {
  LoG* const log = Global_log;
  if (log == nullptr) return;
  const auto held = log->hold();
  (*log << ... << pieces);
}

// An error entry: the current line is completed, then the error line stands on
// a line of its own ("-> ERROR   : " and the message).
template <typename... Pieces>
void log_error(const Pieces&... pieces) {
  log_write('\n', ERROR_PREFIX, pieces..., '\n');
}

#endif  // TESSARWICK_LOG_H
