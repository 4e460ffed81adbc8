// Release keys: making a minisign key pair, checking a secret key, and Ed25519 signing.
#pragma once

#include <span>

#include "base/error.hpp"
#include "package/minisign_format.hpp"

namespace velmarion::release_tool {

// A new key pair: a random key id and a random Ed25519 seed, with the seed's public half.
Result<minisign::SecretKey> generate_key_pair();

// The public key of a secret key, as the public key file holds it.
minisign::PublicKey public_half(const minisign::SecretKey& key);

// Fails when the public half stored in the secret key is not the one its seed gives: a damaged
// or hand-edited key file would otherwise make signatures that nothing verifies.
Status check_key_pair(const minisign::SecretKey& key);

// The Ed25519 signature of `message` with the key's seed.
Result<minisign::Ed25519Signature> sign_message(const minisign::SecretKey& key,
                                                std::span<const std::byte> message);

}  // namespace velmarion::release_tool
