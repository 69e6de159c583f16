#ifndef TESSARWICK_INPUTFILE_H
#define TESSARWICK_INPUTFILE_H

#include <memory>
#include <streambuf>
#include <string>

// The files the engine reads: a pattern file or a census checkpoint, named by
// a path or "-" for standard input, whole or as a stream read as its reader
// asks, so that a pattern is parsed as it comes and never held whole.

// Reads a whole file (or standard input for "-"); false with the reason,
// which for a folder says it is not `what` ("a pattern file").
bool read_input(const std::string& path, std::string& text, std::string& error,
                const std::string& what);

// A file (or standard input for "-") as a stream, read 64 KiB at a time as
// its reader asks; a read error throws std::runtime_error naming the file.
class InputFile : public std::streambuf {
 public:
  InputFile() = default;
  ~InputFile() override;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  // False with the reason, as read_input gives it.
  bool open(const std::string& path, std::string& error, const std::string& what);

 protected:
  int_type underflow() override;

 private:
  int fd_ = -1;
  bool owned_ = false;
  std::string path_;
  std::unique_ptr<char[]> buffer_;
};

#endif  // TESSARWICK_INPUTFILE_H
