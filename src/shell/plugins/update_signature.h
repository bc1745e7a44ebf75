#pragma once

#include <string_view>

#include "platform/result.h"

namespace sessalink::shell {

// Checks a minisign signature (the text of a ".minisig" file) of `data` against a public key given
// as Base64 of a minisign public-key block. Both the signature of the data (plain or pre-hashed)
// and the global signature over the trusted comment must verify.
Status verify_update_signature(std::string_view data, std::string_view signature_file,
                               std::string_view public_key_block_base64);

}  // namespace sessalink::shell
