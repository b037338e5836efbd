// SHA-256 of a stream of bytes, by OpenSSL's libcrypto (its EVP digest
// interface), and the manifest lines that `sha256sum -c` reads.
#pragma once

#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace batch {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&&) = delete;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view bytes);
  // The digest in lower-case hexadecimal, 64 characters. The hash is then
  // spent.
  std::string HexDigest();

 private:
  evp_md_ctx_st* context_;
};

// "HASH  NAME" and a line feed, as sha256sum writes it: a name holding a
// backslash, a line feed or a carriage return is written with those
// escaped (\\, \n, \r) and the line begins with a backslash.
std::string ManifestLine(std::string_view hex_digest, std::string_view name);

}  // namespace batch
