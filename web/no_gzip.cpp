// The web build reads no compressed text: the page opens .gz files with the
// browser's own decompression before the engine sees them.
#include "patterns/Gzip.h"

bool is_gzip(const std::string& data) {
  return data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0x1F &&
         static_cast<unsigned char>(data[1]) == 0x8B;
}

std::string gunzip(const std::string&) {
  throw std::runtime_error("compressed text reaches the engine only opened; open the .gz file");
}

std::unique_ptr<std::streambuf> gunzip_stream(std::streambuf&, const std::string&) {
  throw std::runtime_error("compressed text reaches the engine only opened; open the .gz file");
}

std::string gzip(const std::string&) { throw std::runtime_error("the web build writes no gzip"); }
