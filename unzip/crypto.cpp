/*
 * Gets a password from a file or the terminal and turns it, with a member's encryption header,
 * into an object that decrypts the member's data in place. encryption_frame decides whether the
 * scheme is supported and how many bytes surround the data; open_decryption builds on that answer,
 * checks the password and returns a ZipCrypto or a WinZipAes. Both carry running state, so data
 * must reach them once, in order from its start, with the authentication code asked about last.
 * The prompt shares the terminal's settings with a signal handler through two globals.
 */
#include "unzip/crypto.hpp"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <vector>

#include <nettle/aes.h>
#include <nettle/hmac.h>
#include <nettle/nettle-meta.h>
#include <nettle/pbkdf2.h>

#include "unpacker/crc32.hpp"

namespace ruo::app {

namespace {

constexpr std::size_t kZipCryptoHeader = 12;
constexpr std::size_t kAesVerifier = 2;
constexpr std::size_t kAesCode = 10;
constexpr unsigned kAesIterations = 1'000;
constexpr std::uint16_t kAesMethod = 99;
constexpr std::uint16_t kStrongEncryptionFlag = 1 << 6;
constexpr std::uint16_t kDeferredCrcFlag = 1 << 3;

// The AES key length in bytes of strength 1, 2, 3 (0 for any other).
std::size_t aes_key_length(std::uint8_t strength) {
  // Strength 2 gives 8 + 8 * 2 = 24 bytes. encryption_frame takes the 0 to mean an unsupported
  // member.
  return strength >= 1 && strength <= 3 ? 8u + 8u * strength : 0;
}

void wipe(void* p, std::size_t n) {
  // Unlike a plain memset just before the memory is released, explicit_bzero is not optimised
  // away.
  explicit_bzero(p, n);
}

class ZipCrypto final : public MemberDecryption {
 public:
  explicit ZipCrypto(std::span<const std::uint8_t> password) {
    for (const std::uint8_t b : password)
      update(b);
  }
  ~ZipCrypto() override { wipe(keys_.data(), sizeof keys_); }
  // Decrypts the 12-byte header; its last byte.
  std::uint8_t take_header(std::span<const std::uint8_t> header) {
    std::uint8_t last = 0;
    for (const std::uint8_t c : header) {
      // The stream byte comes from the keys as the earlier plain bytes left them; only then may
      // this plain byte be mixed in. Swapping the two steps would garble everything after it.
      last = static_cast<std::uint8_t>(c ^ stream_byte());
      update(last);
    }
    return last;
  }
  void decrypt(std::span<std::uint8_t> bytes) override {
    for (std::uint8_t& c : bytes) {
      c = static_cast<std::uint8_t>(c ^ stream_byte());
      update(c);
    }
  }
  // The keys follow the plain bytes: skipped bytes are decrypted all the same.
  void skip(std::span<const std::uint8_t> bytes) override {
    for (const std::uint8_t c : bytes)
      update(static_cast<std::uint8_t>(c ^ stream_byte()));
  }
  bool authentic(std::span<const std::uint8_t>) override { return true; }

 private:
  static std::uint32_t crc_byte(std::uint32_t crc, std::uint8_t b) {
    static constexpr unpacker::Crc32Tables kTables = unpacker::make_crc32_tables();
    // The shift binds tighter than the XOR. This is the bare table step, without the inversion a
    // complete CRC-32 has before and after.
    return kTables[0][(crc ^ b) & 0xFF] ^ crc >> 8;
  }
  void update(std::uint8_t plain) {
    keys_[0] = crc_byte(keys_[0], plain);
    // Each key feeds the next, so the order matters: this line needs the new keys_[0], and the
    // next one the top byte of the new keys_[1]. The arithmetic wraps at 32 bits.
    keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134'775'813u + 1;
    keys_[2] = crc_byte(keys_[2], static_cast<std::uint8_t>(keys_[1] >> 24));
  }
  std::uint8_t stream_byte() const {
    // With 16 bits kept, the product below is at most 65535 * 65534 and fits 32 bits. The initial
    // keys_[2], 0x34567890, gives t = 0x7892, and 0x7892 * 0x7893 >> 8 ends in the byte 0xAB.
    const std::uint32_t t = (keys_[2] | 2) & 0xFFFF;
    return static_cast<std::uint8_t>((t * (t ^ 1)) >> 8);
  }
  std::array<std::uint32_t, 3> keys_{0x12345678u, 0x23456789u, 0x34567890u};
};

class WinZipAes final : public MemberDecryption {
 public:
  // The keys from `material` (the AES key, then the HMAC key).
  WinZipAes(const nettle_cipher& cipher, std::span<const std::uint8_t> material)
      : cipher_(cipher), context_(cipher.context_size) {
    // The two keys have the same length and lie back to back. Both are expanded into the contexts
    // here, so the caller may wipe `material` afterwards.
    const std::size_t key = cipher.key_size;
    cipher_.set_encrypt_key(context_.data(), material.data());
    hmac_sha1_set_key(&hmac_, key, material.data() + key);
  }
  ~WinZipAes() override {
    wipe(context_.data(), context_.size());
    wipe(&hmac_, sizeof hmac_);
    wipe(stream_.data(), stream_.size());
  }
  void decrypt(std::span<std::uint8_t> bytes) override {
    // The code covers the encrypted bytes, so they must be hashed before the loop overwrites them
    // with plain ones.
    hmac_sha1_update(&hmac_, bytes.size(), bytes.data());
    for (std::uint8_t& c : bytes) {
      // Both counts start at 0, so the first byte triggers the first refill. A call may end
      // anywhere in the key stream and the next goes on from there.
      if (used_ == filled_) refill();
      c ^= stream_[used_++];
    }
  }
  void skip(std::span<const std::uint8_t> bytes) override {
    hmac_sha1_update(&hmac_, bytes.size(), bytes.data());
  }
  bool authentic(std::span<const std::uint8_t> code) override {
    std::array<std::uint8_t, kAesCode> mine{};
    // Writes only the first 10 bytes of the digest and resets the HMAC state, so a second call
    // would not give the same answer.
    hmac_sha1_digest(&hmac_, mine.size(), mine.data());
    // The size comparison comes first because the archive may end inside the code, and std::equal
    // would then read past it.
    return code.size() == mine.size() && std::equal(mine.begin(), mine.end(), code.begin());
  }

 private:
  // The next 4 KB of key stream: the counter blocks, little-endian, encrypted.
  void refill() {
    constexpr std::size_t kBlock = 16;
    for (std::size_t at = 0; at < stream_.size(); at += kBlock) {
      // Counting up before use makes the first block's counter 1. One refill covers 4096 / 16 =
      // 256 blocks.
      ++counter_;
      std::uint64_t c = counter_;
      for (std::size_t k = 0; k < kBlock; ++k) {
        // Lowest byte first: counter 258 is laid down as 2, 1 and then fourteen zeros. The 64-bit
        // counter fills only the first half of the block.
        stream_[at + k] = k < 8 ? static_cast<std::uint8_t>(c) : 0;
        c >>= k < 8 ? 8 : 0;
      }
    }
    cipher_.encrypt(context_.data(), stream_.size(), stream_.data(), stream_.data());
    used_ = 0;
    filled_ = stream_.size();
  }

  const nettle_cipher& cipher_;
  std::vector<std::uint8_t> context_;
  hmac_sha1_ctx hmac_{};
  std::array<std::uint8_t, 4096> stream_{};
  std::size_t used_ = 0, filled_ = 0;
  std::uint64_t counter_ = 0;
};

}  // namespace

Password::~Password() {
  wipe(text_.data(), text_.size());
}

Result<std::unique_ptr<Password>> read_password_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return system_failure(errno != 0 ? errno : ENOENT);
  std::string line;
  std::getline(in, line);
  // getline removes only the '\n', so a file with CR LF line ends would otherwise leave a '\r' in
  // the password. An empty file gives an empty password, not a failure.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  auto password = std::make_unique<Password>(std::move(line));
  wipe(line.data(), line.size());
  return password;
}

namespace {

// The terminal's settings while echo is off, given back by a signal that ends the process.
int prompt_terminal = -1;
// Globals, because a signal handler is given nothing but the signal's number.
termios prompt_settings{};

void restore_and_raise(int signal_number) {
  tcsetattr(prompt_terminal, TCSAFLUSH, &prompt_settings);
  signal(signal_number, SIG_DFL);
  // The signal is blocked while its handler runs, so the raised one takes effect on return, and
  // the process ends by that signal as it would have without the handler.
  raise(signal_number);
}

}  // namespace

std::unique_ptr<Password> ask_password(const std::string& prompt) {
  if (isatty(STDIN_FILENO) != 1) return nullptr;
  const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (tty < 0) return nullptr;
  termios settings{};
  if (tcgetattr(tty, &settings) != 0) {
    close(tty);
    return nullptr;
  }
  // Both globals must be set before the handlers are installed, since a signal may arrive right
  // after that.
  prompt_terminal = tty;
  prompt_settings = settings;
  constexpr int kEnding[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  struct sigaction restore {
  }, before[std::size(kEnding)];
  restore.sa_handler = restore_and_raise;
  sigemptyset(&restore.sa_mask);
  for (std::size_t i = 0; i < std::size(kEnding); ++i)
    sigaction(kEnding[i], &restore, &before[i]);
  termios quiet = settings;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  // In canonical mode the terminal itself handles erasing and hands over whole lines, so the loop
  // below sees no editing keys.
  quiet.c_lflag |= ICANON;
  tcsetattr(tty, TCSAFLUSH, &quiet);
  (void)!write(tty, prompt.data(), prompt.size());

  std::string text;
  bool ended = false;
  for (char c; !ended;) {
    const ssize_t got = read(tty, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (c == '\n' || c == '\r') {
      ended = true;
    } else {
      text.push_back(c);
    }
  }
  // Echo is restored while the handlers are still in place, so a signal arriving before this point
  // still finds its way to restore_and_raise.
  tcsetattr(tty, TCSAFLUSH, &settings);
  (void)!write(tty, "\n", 1);
  for (std::size_t i = 0; i < std::size(kEnding); ++i)
    sigaction(kEnding[i], &before[i], nullptr);
  close(tty);
  prompt_terminal = -1;
  // Enter alone is an answer, the empty password; end of input with nothing typed is none. Text
  // cut off by end of input is still taken.
  if (!ended && text.empty()) return nullptr;
  auto password = std::make_unique<Password>(std::move(text));
  wipe(text.data(), text.size());
  return password;
}

std::optional<EncryptionFrame> encryption_frame(const ZipEntry& e) {
  if (!e.encrypted() || (e.flags & kStrongEncryptionFlag) != 0) return std::nullopt;
  if (e.method == kAesMethod) {
    const std::size_t key = e.aes ? aes_key_length(e.aes->strength) : 0;
    // Zero stands for a missing AES extra field as well as an unknown strength, so a frame for
    // method 99 implies that e.aes is set. open_decryption relies on this.
    if (key == 0) return std::nullopt;
    // The salt is half as long as the key: strength 3 has a 32-byte key, so its header is 16 + 2 =
    // 18 bytes.
    return EncryptionFrame{.header = key / 2 + kAesVerifier, .trailer = kAesCode};
  }
  return EncryptionFrame{.header = kZipCryptoHeader, .trailer = 0};
}

Result<std::unique_ptr<MemberDecryption>> open_decryption(const ZipEntry& e,
                                                          const Password& password,
                                                          std::span<const std::uint8_t> header) {
  const auto frame = encryption_frame(e);
  if (!frame || header.size() != frame->header) return failure("its encryption is not supported");
  if (e.method != kAesMethod) {
    auto keys = std::make_unique<ZipCrypto>(password.bytes());
    // Besides giving the check byte, this moves the keys past the header, to where the member's
    // data begins.
    const std::uint8_t check = keys->take_header(header);
    const std::uint8_t expected = (e.flags & kDeferredCrcFlag) != 0
                                      ? static_cast<std::uint8_t>(e.dos_time >> 8)
                                      : static_cast<std::uint8_t>(e.crc >> 24);
    // One byte is compared, so about one wrong password in 256 gets past this test.
    if (check != expected) return failure("the password is wrong (its check byte differs)");
    return std::unique_ptr<MemberDecryption>(std::move(keys));
  }
  const std::size_t key = aes_key_length(e.aes->strength);
  const nettle_cipher& cipher = key == 16   ? nettle_aes128
                                : key == 24 ? nettle_aes192
                                            : nettle_aes256;
  const auto salt = header.first(key / 2);
  // For a 24-byte key this is 50 bytes: the AES key at 0, the HMAC key at 24, the verifier at 48.
  std::vector<std::uint8_t> material(2 * key + kAesVerifier);
  pbkdf2_hmac_sha1(password.bytes().size(), password.bytes().data(), kAesIterations, salt.size(),
                   salt.data(), material.size(), material.data());
  const bool verified =
      std::equal(material.end() - kAesVerifier, material.end(), header.end() - kAesVerifier);
  std::unique_ptr<MemberDecryption> decryption;
  if (verified) decryption = std::make_unique<WinZipAes>(cipher, material);
  // The failure is returned only after this, so the derived keys are wiped whether or not the
  // password was right.
  wipe(material.data(), material.size());
  if (!verified) return failure("the password is wrong (its password verifier differs)");
  return decryption;
}

}  // namespace ruo::app
