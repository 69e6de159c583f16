// Files read whole or as a stream, with their faults in words.
#include "patterns/InputFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

bool read_input(const std::string& path, std::string& text, std::string& error,
                const std::string& what) {
  if (path == "-") {
    std::ostringstream all;
    all << std::cin.rdbuf();
    text = all.str();
    return true;
  }
  std::error_code code;
  if (std::filesystem::is_directory(path, code)) {
    error = path + ": is a folder, not " + what;
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream all;
  all << in.rdbuf();
  if (in.bad()) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  text = all.str();
  return true;
}

namespace {
constexpr std::size_t INPUT_CHUNK = std::size_t{1} << 16;
}  // namespace

InputFile::~InputFile() {
  if (owned_ && fd_ >= 0) close(fd_);
}

bool InputFile::open(const std::string& path, std::string& error, const std::string& what) {
  path_ = path == "-" ? "<stdin>" : path;
  if (path == "-") {
    fd_ = STDIN_FILENO;
  } else {
    std::error_code code;
    if (std::filesystem::is_directory(path, code)) {
      error = path + ": is a folder, not " + what;
      return false;
    }
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      error = path + ": " + std::strerror(errno);
      return false;
    }
    owned_ = true;
  }
  buffer_ = std::make_unique<char[]>(INPUT_CHUNK);
  setg(buffer_.get(), buffer_.get(), buffer_.get());
  return true;
}

InputFile::int_type InputFile::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (fd_ < 0) return traits_type::eof();
  for (;;) {
    const ssize_t got = ::read(fd_, buffer_.get(), INPUT_CHUNK);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error(std::strerror(errno));
    if (got == 0) return traits_type::eof();
    setg(buffer_.get(), buffer_.get(), buffer_.get() + got);
    return traits_type::to_int_type(*gptr());
  }
}
