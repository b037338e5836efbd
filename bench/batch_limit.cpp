// The least work a batch of conversions can take: the limit addrexport-batch
// is measured against. Per billing code it reads the part of each input
// that the walk can reach (NAME.KEY's records up to the key count,
// NAME.ADD's up to the largest pointer of a live key) in pieces of 1 MiB
// into buffers it keeps from code to code, walks the keys over the bytes
// read, builds NAME.ASC in one buffer, writes it to a temporary file
// created new beside NAME.ASC in one write, flushes it to the device,
// renames it into place and flushes the folder; N threads take the codes
// from one shared counter. With --sha256 it also reads each input to its
// end and computes the SHA-256 of every input and of NAME.ASC, as an audit
// must (the digests are computed, not written). Writes the same bytes as
// the batch. Not the batch: no name lookup ignoring case, no check of what
// a name leads to, no messages beyond a line on standard error, no
// progress line, no stop signals.
//
// An audit writes more than NAME.ASC: NAME.csv and NAME.jsonl beside it,
// the report, the manifest, each hashed. With --outputs-of DIR the limit
// writes those too, the least way: per code it reads the batch's own
// NAME.csv and NAME.jsonl of DIR where there are, hashes them and writes
// them as it writes NAME.ASC; on a thread of its own beside the codes,
// each --run-file FILE (the report, the manifest) the same way into
// OUTPUT_DIR, hashed in one digest as the batch must. So its outputs are the
// audit's bytes, with none of the work of making them.
//
//   addrexport_batch_limit [--sha256] [--outputs-of DIR [--run-file FILE]...]
//                          OUTPUT_DIR JOBS CODE...
//   addrexport_batch_limit [--sha256] [...] OUTPUT_DIR JOBS --all DIR
//
// --all DIR converts every code of DIR that has a NAME.KEY (or NAME.key),
// in the order listed.
//
// CODE is a path without its extension: DIR/C00 reads DIR/C00.KEY and
// DIR/C00.ADD (or, where there are none, DIR/C00.key and DIR/C00.add) and
// writes OUTPUT_DIR/C00.ASC (the name upper-cased), which must not exist
// yet.
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "batch_calls.hpp"

namespace {

constexpr std::size_t kKeyRecordLength = 57;
constexpr std::size_t kAddressRecordLength = 128;
constexpr std::size_t kFieldWidths[] = {28, 25, 25, 25, 25};
constexpr std::size_t kLineLength = kAddressRecordLength + 5 + 2;
constexpr std::size_t kPiece = std::size_t{1} << 20;

[[noreturn]] void Fail(const std::string& what) {
  bench::Fail("addrexport_batch_limit", what);
}
int Open(const std::string& path, int flags, mode_t mode = 0) {
  return bench::OpenOrFail("addrexport_batch_limit", path, flags, mode);
}

std::int16_t DecodeInteger(const char* bytes) {
  const auto low = static_cast<unsigned char>(bytes[0]);
  const auto high = static_cast<unsigned char>(bytes[1]);
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(low | (high << 8)));
}

// A buffer a job keeps from code to code: it grows to the largest size
// asked of it and is never given back.
class Buffer {
 public:
  char* Reserve(std::size_t bytes) {
    if (bytes > capacity_) {
      bytes_.reset(new char[bytes]);
      capacity_ = bytes;
    }
    return bytes_.get();
  }
  char* data() const { return bytes_.get(); }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t capacity_ = 0;
};

// The SHA-256 of what is handed to it, as libcrypto computes it.
class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new()) {
    if (context_ == nullptr ||
        EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
      Fail("SHA-256");
    }
  }
  ~Sha256() { EVP_MD_CTX_free(context_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(const char* bytes, std::size_t size) {
    if (EVP_DigestUpdate(context_, bytes, size) != 1) Fail("SHA-256");
  }
  void Finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context_, digest, &size) != 1) Fail("SHA-256");
  }

 private:
  EVP_MD_CTX* context_;
};

// Reads bytes [from, to) of `fd` into `into` + from, in pieces of at most
// 1 MiB; the count read (less at the end of the file).
std::size_t ReadRange(int fd, char* into, std::size_t from, std::size_t to,
                      const std::string& path) {
  std::size_t at = from;
  while (at < to) {
    const ssize_t got =
        pread(fd, into + at, std::min(kPiece, to - at), static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail(path);
    if (got == 0) break;
    at += static_cast<std::size_t>(got);
  }
  return at;
}

// What one job keeps from code to code.
struct Job {
  Buffer keys;
  Buffer addresses;
  Buffer export_lines;
  Buffer piece;
  Buffer copy;
  bool hashed = false;
  std::string outputs_of;  // empty: NAME.ASC alone
};

// Hashes what `fd` holds past `held` bytes, in pieces of 1 MiB.
void HashRest(int fd, std::size_t held, Sha256& hash, Buffer& piece,
              const std::string& path) {
  char* room = piece.Reserve(kPiece);
  for (std::uint64_t at = held;;) {
    const ssize_t got = pread(fd, room, kPiece, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail(path);
    if (got == 0) return;
    hash.Update(room, static_cast<std::size_t>(got));
    at += static_cast<std::uint64_t>(got);
  }
}

std::atomic<unsigned> g_next_temporary{0};

// The records of NAME.KEY the walk reaches, read: the bytes held and the
// key count.
struct HeldKeys {
  std::size_t size = 0;
  std::int16_t key_count = 0;
};
HeldKeys ReadKeys(int fd, Job& job, const std::string& path) {
  constexpr std::size_t kMost = 32767 * kKeyRecordLength;
  char* keys = job.keys.Reserve(kMost);
  HeldKeys held;
  held.size = ReadRange(fd, keys, 0, std::min(kPiece, kMost), path);
  char header[kKeyRecordLength] = {};
  std::memcpy(header, keys, std::min(held.size, kKeyRecordLength));
  held.key_count = DecodeInteger(header + 12);
  const std::size_t reach =
      static_cast<std::size_t>(std::max<std::int16_t>(held.key_count, 1)) *
      kKeyRecordLength;
  if (held.size == kPiece && reach > held.size) {
    held.size = ReadRange(fd, keys, held.size, reach, path);
  }
  return held;
}

// The largest pointer of a live key among the records held.
std::size_t LargestLivePointer(const char* keys, const HeldKeys& held) {
  std::size_t largest = 0;
  for (std::int32_t n = 2; n <= held.key_count; ++n) {
    const std::size_t offset =
        static_cast<std::size_t>(n - 1) * kKeyRecordLength;
    if (offset + 14 > held.size) break;
    const std::int16_t pointer = DecodeInteger(keys + offset + 12);
    if (pointer <= 2 || std::memcmp(keys + offset, "||||||", 6) == 0) continue;
    largest = std::max(largest, static_cast<std::size_t>(pointer));
  }
  return largest;
}

// The walk over the held bytes: every exported line into the job's export
// buffer; the bytes of NAME.ASC.
std::size_t BuildExport(const char* keys, const HeldKeys& held,
                        const char* addresses, std::size_t addresses_held,
                        Job& job) {
  char* out = job.export_lines.Reserve(
      static_cast<std::size_t>(std::max<std::int16_t>(held.key_count, 1)) *
          kLineLength +
      2);
  std::size_t used = 0;
  char key[kKeyRecordLength];
  char address[kAddressRecordLength];
  for (std::int32_t n = 2; n <= held.key_count; ++n) {
    const std::size_t offset =
        static_cast<std::size_t>(n - 1) * kKeyRecordLength;
    std::memset(key, 0, sizeof key);
    if (offset < held.size) {
      std::memcpy(key, keys + offset,
                  std::min(kKeyRecordLength, held.size - offset));
    }
    const std::int16_t pointer = DecodeInteger(key + 12);
    if (pointer <= 2 || std::memcmp(key, "||||||", 6) == 0) continue;
    const std::size_t at =
        static_cast<std::size_t>(pointer - 1) * kAddressRecordLength;
    const char* record = addresses + at;
    if (at + kAddressRecordLength > addresses_held) {
      std::memset(address, 0, sizeof address);
      if (at < addresses_held) {
        std::memcpy(address, addresses + at, addresses_held - at);
      }
      record = address;
    }
    bool selected = true;
    for (std::size_t i = 0; i < kAddressRecordLength; ++i) {
      if (static_cast<unsigned char>(record[i]) < 32) selected = false;
    }
    if (!selected) continue;
    std::size_t from = 0;
    for (const std::size_t width : kFieldWidths) {
      std::memcpy(out + used, record + from, width);
      used += width;
      out[used++] = '|';
      from += width;
    }
    out[used++] = '\r';
    out[used++] = '\n';
  }
  if (held.key_count >= 2) {
    out[used++] = '\r';
    out[used++] = '\n';
  }
  return used;
}

void WriteWhole(int fd, const char* bytes, std::size_t size,
                const std::string& path) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail(path);
    done += static_cast<std::size_t>(n);
  }
}

// Opens CODE.EXT for reading, or, when there is none, CODE.ext (the small
// codes of bench/scale.sh are named in lower case).
int OpenInput(const std::string& code, std::string extension,
              std::string& path) {
  path = code + extension;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0 || errno != ENOENT) return fd >= 0 ? fd : Open(path, O_RDONLY);
  for (char& c : extension) c = static_cast<char>(std::tolower(c));
  path = code + extension;
  return Open(path, O_RDONLY);
}

// Writes `source`'s bytes, hashed when asked, to a new temporary beside
// `target`, in pieces of 1 MiB, and places it as NAME.ASC is placed;
// nothing when there is no `source`.
void CopyOutput(const std::string& source, const std::string& target,
                const std::string& output_dir, Job& job) {
  const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0 && errno == ENOENT) return;
  if (in < 0) Fail(source);
  const std::string temporary = target + "." + std::to_string(getpid()) + "." +
                                std::to_string(g_next_temporary++);
  const int out =
      Open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  char* room = job.copy.Reserve(kPiece);
  std::optional<Sha256> hash;
  if (job.hashed) hash.emplace();
  for (off_t at = 0;;) {
    const ssize_t got = pread(in, room, kPiece, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail(source);
    if (got == 0) break;
    const auto size = static_cast<std::size_t>(got);
    if (hash) hash->Update(room, size);
    WriteWhole(out, room, size, temporary);
    at += got;
  }
  if (hash) hash->Finish();
  close(in);
  bench::PlaceOrFail("addrexport_batch_limit", out, temporary, target,
                     output_dir);
}

// The last name of `path`: what follows its last slash.
std::string LastName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void Convert(const std::string& code, const std::string& output_dir, Job& job) {
  std::string name = LastName(code);
  for (char& c : name) c = static_cast<char>(std::toupper(c));
  const std::string target = output_dir + "/" + name + ".ASC";
  const std::string temporary = output_dir + "/." + name + ".ASC." +
                                std::to_string(getpid()) + "." +
                                std::to_string(g_next_temporary++);
  std::string key_path;
  std::string address_path;
  const int keys = OpenInput(code, ".KEY", key_path);
  const int addresses = OpenInput(code, ".ADD", address_path);

  const HeldKeys held = ReadKeys(keys, job, key_path);
  const std::size_t reach =
      LargestLivePointer(job.keys.data(), held) * kAddressRecordLength;
  char* address_bytes = job.addresses.Reserve(std::max<std::size_t>(reach, 1));
  const std::size_t addresses_held =
      ReadRange(addresses, address_bytes, 0, reach, address_path);
  if (job.hashed) {
    Sha256 key_hash;
    key_hash.Update(job.keys.data(), held.size);
    HashRest(keys, held.size, key_hash, job.piece, key_path);
    key_hash.Finish();
    Sha256 address_hash;
    address_hash.Update(address_bytes, addresses_held);
    HashRest(addresses, addresses_held, address_hash, job.piece, address_path);
    address_hash.Finish();
  }
  close(keys);
  close(addresses);

  const std::size_t size =
      BuildExport(job.keys.data(), held, address_bytes, addresses_held, job);
  if (job.hashed) {
    Sha256 export_hash;
    export_hash.Update(job.export_lines.data(), size);
    export_hash.Finish();
  }
  const int out =
      Open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  WriteWhole(out, job.export_lines.data(), size, temporary);
  bench::PlaceOrFail("addrexport_batch_limit", out, temporary, target,
                     output_dir);
  if (!job.outputs_of.empty()) {
    for (const char* form : {".csv", ".jsonl"}) {
      CopyOutput(job.outputs_of + "/" + name + form,
                 output_dir + "/" + name + form, output_dir, job);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool hashed = false;
  std::string outputs_of;
  std::vector<std::string> run_files;
  int first = 1;
  for (; first < argc; ++first) {
    const std::string_view arg(argv[first]);
    if (arg == "--sha256") {
      hashed = true;
    } else if (arg == "--outputs-of" && first + 1 < argc) {
      outputs_of = argv[++first];
    } else if (arg == "--run-file" && first + 1 < argc) {
      run_files.emplace_back(argv[++first]);
    } else {
      break;
    }
  }
  if (argc < first + 3 || (!run_files.empty() && outputs_of.empty())) {
    std::fputs(
        "usage: addrexport_batch_limit [--sha256] [--outputs-of DIR "
        "[--run-file FILE]...] OUTPUT_DIR JOBS CODE...\n",
        stderr);
    return 2;
  }
  const std::string output_dir = argv[first];
  const int jobs = bench::JobsOf(argv[first + 1]);
  if (jobs == 0) {
    std::fputs("addrexport_batch_limit: JOBS must be a positive number\n",
               stderr);
    return 2;
  }
  std::vector<std::string> codes(argv + first + 2, argv + argc);
  if (codes.size() == 2 && codes[0] == "--all") {
    const std::string folder = codes[1];
    codes.clear();
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) Fail(folder);
    while (const dirent* entry = readdir(dir)) {
      const std::string_view name(entry->d_name);
      if (name.size() > 4 &&
          (name.ends_with(".KEY") || name.ends_with(".key"))) {
        codes.push_back(folder + "/" +
                        std::string(name.substr(0, name.size() - 4)));
      }
    }
    closedir(dir);
  }
  // The run's files on a thread of their own while the codes are
  // converted, as the batch writes and hashes its report beside the jobs:
  // their one digest each is the only part that cannot be shared.
  std::thread run_files_thread([&] {
    Job job;
    job.hashed = hashed;
    for (const std::string& file : run_files) {
      CopyOutput(file, output_dir + "/" + LastName(file), output_dir, job);
    }
  });
  if (!codes.empty()) {
    bench::RunJobs(codes, jobs, [&] {
      return [&, job = std::make_shared<Job>()](const std::string& code) {
        job->hashed = hashed;
        job->outputs_of = outputs_of;
        Convert(code, output_dir, *job);
      };
    });
  }
  run_files_thread.join();
  return 0;
}
