// The EVP digest calls, and the escapes of a manifest line.
#include "batch/util/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>
#include <utility>

#include "batch/util/shown_text.hpp"

namespace batch {

// Owns one libcrypto digest context from construction to destruction: the constructor starts it,
// Update feeds it in as many pieces as the caller likes, and HexDigest finishes it and hands the
// raw bytes to AppendHex. Each failed call throws std::runtime_error.
Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr ||
      EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
    // No destructor runs when a constructor throws, so the context is freed here; freeing null
    // does nothing.
    EVP_MD_CTX_free(context_);
    throw std::runtime_error("cannot start a SHA-256 digest");
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_); }

// The source is left with null, so its destructor does not free the context a second time.
Sha256::Sha256(Sha256&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)) {}

void Sha256::Update(std::string_view bytes) {
  if (EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1) {
    throw std::runtime_error("SHA-256 digest failed");
  }
}

std::string Sha256::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_, digest, &length) != 1) {
    throw std::runtime_error("SHA-256 digest failed");
  }
  std::string hex;
  AppendHex({reinterpret_cast<const char*>(digest), length}, &hex);
  return hex;
}

std::string ManifestLine(std::string_view hex_digest, std::string_view name) {
  std::string escaped;
  bool escapes = false;
  for (const char c : name) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        escapes = true;
        break;
      case '\n':
        escaped += "\\n";
        escapes = true;
        break;
      case '\r':
        escaped += "\\r";
        escapes = true;
        break;
      default:
        escaped.push_back(c);
    }
  }
  // The name a\b gives \HASH, two spaces, then a\\b.
  return (escapes ? "\\" : "") + std::string(hex_digest) + "  " + escaped +
         "\n";
}

}  // namespace batch
