#ifndef TESSARWICK_GZIP_H
#define TESSARWICK_GZIP_H

#include <stdexcept>
#include <string>

// gzip streams (RFC 1952) through zlib, as the field ships its larger
// pattern files (".rle.gz").

// The text starts with the gzip magic bytes 1f 8b.
bool is_gzip(const std::string& data);
// The uncompressed bytes of every member of the stream; throws
// std::runtime_error, saying what is wrong, for a damaged or cut-short stream.
std::string gunzip(const std::string& data);
// `text` as one gzip member (best compression).
std::string gzip(const std::string& text);

#endif  // TESSARWICK_GZIP_H
