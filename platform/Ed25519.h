#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw {

// Ed25519 signatures (RFC 8032) on OpenSSL's libcrypto, for web-app versions signed by their
// publisher. A private key travels as PEM (PKCS #8, as OpenSSL's own tools write it), a public key
// as the Base64 text of its 32 raw bytes (short enough for an app's configuration), a signature
// as the Base64 text of its 64 bytes. Any thread.
struct Ed25519KeyPair {
  std::string privateKeyPem;
  std::string publicKey;
};

// A fresh key pair from the system's random source.
Ed25519KeyPair generateEd25519KeyPair();

// The public key of a PEM private key; absent when the text is not an Ed25519 private key.
std::optional<std::string> ed25519PublicKeyOf(std::string_view privateKeyPem);

// The signature of message; absent when the text is not an Ed25519 private key.
std::optional<std::string> signEd25519(std::string_view privateKeyPem, std::string_view message);

// Whether publicKey is the Base64 text of 32 bytes (any such text is a possible key).
bool isEd25519PublicKey(std::string_view publicKey);

// Whether signature is publicKey's signature of exactly message. False for a malformed key or
// signature.
bool verifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature);

}  // namespace tw
