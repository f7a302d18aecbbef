// The encryption of ZIP members that ruo-unzip undoes: PKWARE's traditional encryption
// ("ZipCrypto") and WinZip's AES (AE-1 and AE-2, 128, 192 or 256 bits), both from one password.
//
// ZipCrypto: 12 bytes of encryption header before the data; the last of them, decrypted, is the
// high byte of the CRC (of the DOS time where flag bit 3 defers the CRC), which tells most wrong
// passwords; the CRC tells the rest.
// WinZip AES (method 99, the real method in extra field 9901h): a salt (8, 12 or 16 bytes) and a
// 2-byte password verifier before the data, a 10-byte authentication code after it. The keys are
// PBKDF2-HMAC-SHA1 of the password and the salt (1,000 iterations): the AES key, the HMAC key and
// the verifier. The data is AES in counter mode, the counter a little-endian number from 1; the
// code is the first 10 bytes of HMAC-SHA1 over the encrypted data. AE-2 stores CRC 0: there the
// code alone says whether the member came out whole.
//
// AES, HMAC-SHA1 and PBKDF2 are nettle's.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/result.hpp"
#include "unzip/archive.hpp"

namespace ruo::app {

// The password, asked for or given once and only read from then on; its bytes are wiped when it
// goes. Never printed.
class Password {
 public:
  explicit Password(std::string text) : text_(std::move(text)) {}
  Password(const Password&) = delete;
  Password& operator=(const Password&) = delete;
  ~Password();
  std::span<const std::uint8_t> bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(text_.data()), text_.size()};
  }

 private:
  std::string text_;
};

// The first line of the file `path` as a password (without its line end).
Result<std::unique_ptr<Password>> read_password_file(const std::string& path);
// Asks for a password on the controlling terminal, without echo; nothing when there is no
// terminal to ask on (standard input is not one) or nothing was typed before end of input.
std::unique_ptr<Password> ask_password(const std::string& prompt);

// The decryption of one member's data, read in order from its start.
class MemberDecryption {
 public:
  virtual ~MemberDecryption() = default;
  // Decrypts the next bytes of the data in place.
  virtual void decrypt(std::span<std::uint8_t> bytes) = 0;
  // Takes the next bytes of the data whose plain bytes are not wanted: the decryption moves past
  // them, the authentication takes them.
  virtual void skip(std::span<const std::uint8_t> bytes) = 0;
  // Whether the authentication code after the data, `code`, matches the data taken (true where
  // the scheme has none).
  virtual bool authentic(std::span<const std::uint8_t> code) = 0;
};

// How the encryption of `e` frames its data: the bytes before the data and after it.
struct EncryptionFrame {
  std::size_t header = 0, trailer = 0;
};
// The frame of `e`'s encryption, or nothing when it is none ruo-unzip knows (strong encryption,
// an AES strength other than 1 to 3).
std::optional<EncryptionFrame> encryption_frame(const ZipEntry& e);

// Checks `password` against the encryption header `header` (encryption_frame(e)->header bytes)
// and readies the decryption of the data that follows; the failure says why ("the password is
// wrong").
Result<std::unique_ptr<MemberDecryption>> open_decryption(const ZipEntry& e,
                                                          const Password& password,
                                                          std::span<const std::uint8_t> header);

// Whether `e`'s data stands whole by its authentication code alone (AE-2, CRC 0).
inline bool checked_by_code_alone(const ZipEntry& e) {
  return e.aes && e.aes->version == 2;
}

}  // namespace ruo::app
