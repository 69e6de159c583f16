#include "patterns/Gzip.h"

#include <zlib.h>

#include <new>

namespace {

constexpr int GZIP_WINDOW = 16 + MAX_WBITS;  // a gzip header and trailer
constexpr std::size_t CHUNK = 1U << 16;

Bytef* bytes(const std::string& text) {
  return reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
}

// Inflates `source` into a window of CHUNK bytes, member after member.
class Gunzip : public std::streambuf {
 public:
  Gunzip(std::streambuf& source, const std::string& magic) : source_(source), magic_(magic) {
    if (inflateInit2(&stream_, GZIP_WINDOW) != Z_OK) throw std::bad_alloc();
    stream_.next_in = bytes(magic_);
    stream_.avail_in = static_cast<uInt>(magic_.size());
  }
  ~Gunzip() override { inflateEnd(&stream_); }
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    for (;;) {
      if (stream_.avail_in == 0) {
        const std::streamsize got = source_.sgetn(input_, CHUNK);
        if (got <= 0) {
          if (member_ended_) return traits_type::eof();
          throw std::runtime_error("the gzip data is cut short");
        }
        stream_.next_in = reinterpret_cast<Bytef*>(input_);
        stream_.avail_in = static_cast<uInt>(got);
      }
      if (member_ended_) {
        // Another member follows.
        if (inflateReset(&stream_) != Z_OK) throw std::runtime_error("the gzip data is damaged");
        member_ended_ = false;
      }
      stream_.next_out = reinterpret_cast<Bytef*>(output_);
      stream_.avail_out = CHUNK;
      const int status = inflate(&stream_, Z_NO_FLUSH);
      if (status == Z_MEM_ERROR) throw std::bad_alloc();
      if (status == Z_STREAM_END) {
        member_ended_ = true;
      } else if (status != Z_OK && !(status == Z_BUF_ERROR && stream_.avail_in == 0)) {
        throw std::runtime_error("the gzip data is damaged");
      }
      const std::size_t made = CHUNK - stream_.avail_out;
      if (made > 0) {
        setg(output_, output_, output_ + made);
        return traits_type::to_int_type(output_[0]);
      }
    }
  }

 private:
  std::streambuf& source_;
  std::string magic_;
  z_stream stream_{};
  bool member_ended_ = false;
  char input_[CHUNK];
  char output_[CHUNK];
};

}  // namespace

std::unique_ptr<std::streambuf> gunzip_stream(std::streambuf& source, const std::string& magic) {
  return std::make_unique<Gunzip>(source, magic);
}

bool is_gzip(const std::string& data) {
  return data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0x1F &&
         static_cast<unsigned char>(data[1]) == 0x8B;
}

std::string gunzip(const std::string& data) {
  std::string out;
  z_stream stream{};
  if (inflateInit2(&stream, GZIP_WINDOW) != Z_OK) throw std::bad_alloc();
  stream.next_in = bytes(data);
  stream.avail_in = static_cast<uInt>(data.size());
  char buffer[CHUNK];
  int status = Z_OK;
  for (;;) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = CHUNK;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, CHUNK - stream.avail_out);
    if (status == Z_STREAM_END) {
      // Another member may follow.
      if (stream.avail_in == 0) break;
      if (inflateReset(&stream) != Z_OK) break;
      continue;
    }
    if (status != Z_OK) break;
    if (stream.avail_in == 0 && stream.avail_out != 0) {
      status = Z_BUF_ERROR;
      break;
    }
  }
  inflateEnd(&stream);
  if (status == Z_MEM_ERROR) throw std::bad_alloc();
  if (status == Z_BUF_ERROR) throw std::runtime_error("the gzip data is cut short");
  if (status != Z_STREAM_END) throw std::runtime_error("the gzip data is damaged");
  return out;
}

std::string gzip(const std::string& text) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, GZIP_WINDOW, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::bad_alloc();
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
  stream.next_in = bytes(text);
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::bad_alloc();
  return out;
}
