// The rows of a spooled part: a tag byte, then fixed fields in host byte
// order (the spool never leaves the process), an orphan's key records last.
#include "batch/spooled_part.hpp"

#include <cstring>

#include "services/files/file_error.hpp"

namespace batch {
namespace {

using converter::KeyOutcome;

// Packs each event into a byte row and later parses the rows back into SpooledKey and
// SpooledOrphan. Key and Orphan build a row in the shared row_ and append it to spool_; ReadBack
// takes the spool in pieces whose ends need not be row ends. Rows carry no length: it follows from
// the tag and, for an orphan, from its stored count. So the writers and ReadBack must agree on
// every field's width and order. A key row is 25 bytes, an exported one 153, an orphan's 142 plus
// 8 for each key record.
constexpr char kKeyTag = 'K';       // a key record without its address record
constexpr char kExportedTag = 'E';  // an exported one, with it
constexpr char kOrphanTag = 'O';
constexpr std::size_t kRaw = converter::kAddressRecordLength;
constexpr std::size_t kName = 12;
// Stands for an orphan without a `who`, so no OrphanWho::Kind may have the value 255.
constexpr unsigned char kNoKind = 0xFF;

// tag, record (4), pointer (2), outcome, bytes present, control byte (has,
// offset, field, value), name.
constexpr std::size_t kKeyRow = 1 + 4 + 2 + 1 + 1 + 4 + kName;
// tag, record (8), raw, kind, count of key records (4), then 8 each.
constexpr std::size_t kOrphanHead = 1 + 8 + kRaw + 1 + 4;

template <typename T>
void Put(T value, std::string* out) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out->append(bytes, sizeof(T));
}

// Reads one field and moves `at` past it, so calls must come in the order of the Puts. Fields lie
// unaligned in the row, hence memcpy and no pointer cast.
template <typename T>
T Get(const char*& at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  at += sizeof(T);
  return value;
}

}  // namespace

// Works by exclusion: a new outcome counts as live unless it is named here. TotalsCounter::Visited
// makes the same test on its own, so change both together.
bool IsLive(KeyOutcome outcome) {
  return outcome != KeyOutcome::kPointerNotAbove2 &&
         outcome != KeyOutcome::kDeleted;
}

SpooledPart::SpooledPart(services::files::Os& os,
                         services::files::HostPath folder, Keys keys)
    : spool_(os, std::move(folder)), keys_(keys) {}

void SpooledPart::Key(const converter::KeyVisit& visit, std::string_view raw) {
  const bool exported = visit.outcome == KeyOutcome::kExported;
  if (exported && keys_ == Keys::kLeftOut) return;
  row_.clear();
  row_.push_back(exported ? kExportedTag : kKeyTag);
  Put<std::int32_t>(visit.record_number, &row_);
  Put<std::int16_t>(visit.address_pointer, &row_);
  row_.push_back(static_cast<char>(visit.outcome));
  // One byte is enough for a count up to 255: 128 is stored as 0x80, and ReadBack goes through
  // unsigned char to get 128 again, not -128.
  row_.push_back(static_cast<char>(visit.address_bytes_present));
  const converter::ControlByte control =
      visit.control_byte.value_or(converter::ControlByte{});
  // The flag tells an absent control byte from one whose fields are all zero.
  row_.push_back(visit.control_byte ? 1 : 0);
  row_.push_back(static_cast<char>(control.record_offset));
  row_.push_back(static_cast<char>(control.field));
  row_.push_back(static_cast<char>(control.value));
  std::string_view name = visit.key_name.substr(0, kName);
  row_.append(name);
  // Padded with NULs to 12 bytes, since what follows the name is found by its fixed offset.
  row_.append(kName - name.size(), '\0');
  if (exported) row_.append(raw);
  spool_.Append(row_);
}

void SpooledPart::Orphan(const OrphanEvent& orphan) {
  row_.clear();
  row_.push_back(kOrphanTag);
  Put<std::int64_t>(orphan.record, &row_);
  // No length is stored, so `raw` has to be exactly 128 bytes; otherwise the kind and the count
  // would be read from the wrong place.
  row_.append(orphan.raw);
  row_.push_back(orphan.who ? static_cast<char>(orphan.who->kind)
                            : static_cast<char>(kNoKind));
  const std::size_t count = orphan.who ? orphan.who->key_records.size() : 0;
  Put<std::uint32_t>(static_cast<std::uint32_t>(count), &row_);
  for (std::size_t i = 0; i < count; ++i) {
    Put<std::int64_t>(orphan.who->key_records[i], &row_);
  }
  spool_.Append(row_);
}

void SpooledPart::ReadBack(
    const std::function<void(const SpooledKey&)>& key,
    const std::function<void(const SpooledOrphan&)>& orphan) {
  std::string carry;
  SpooledKey k;
  SpooledOrphan o;
  // The length of the row at `at`, or 0 when `left` bytes do not hold it.
  const auto row_length = [](const char* at, std::size_t left) -> std::size_t {
    // 0 can mean "not whole yet" because a whole row has at least its tag byte.
    if (left == 0) return 0;
    std::size_t length = 0;
    switch (at[0]) {
      case kKeyTag:
        length = kKeyRow;
        break;
      case kExportedTag:
        length = kKeyRow + kRaw;
        break;
      case kOrphanTag: {
        // The count is the head's last 4 bytes, so the length is unknown until all 142 are there.
        // With a count of 2 the row is 142 + 16 = 158 bytes.
        if (left < kOrphanHead) return 0;
        std::uint32_t count;
        std::memcpy(&count, at + kOrphanHead - 4, 4);
        length = kOrphanHead + 8 * std::size_t{count};
        break;
      }
      default:
        throw std::logic_error("a spooled row of no known kind");
    }
    return left >= length ? length : 0;
  };
  const auto take = [&](const char* at) {
    const char tag = *at++;
    if (tag == kOrphanTag) {
      o.record = Get<std::int64_t>(at);
      o.raw = std::string_view(at, kRaw);
      at += kRaw;
      const auto kind = static_cast<unsigned char>(*at++);
      // `o` and `k` are reused for every row, so optional fields and lists are emptied first, or a
      // row would show its predecessor's.
      o.kind.reset();
      if (kind != kNoKind) o.kind = static_cast<OrphanWho::Kind>(kind);
      const auto count = Get<std::uint32_t>(at);
      o.key_records.clear();
      for (std::uint32_t i = 0; i < count; ++i) {
        o.key_records.push_back(Get<std::int64_t>(at));
      }
      orphan(o);
      return;
    }
    k.record = Get<std::int32_t>(at);
    k.pointer = Get<std::int16_t>(at);
    k.outcome = static_cast<KeyOutcome>(*at++);
    k.bytes_present = static_cast<unsigned char>(*at++);
    const bool control = *at++ != 0;
    converter::ControlByte byte;
    byte.record_offset = static_cast<unsigned char>(*at++);
    byte.field = static_cast<unsigned char>(*at++);
    byte.value = static_cast<unsigned char>(*at++);
    k.control_byte.reset();
    if (control) k.control_byte = byte;
    k.name = std::string_view(at, kName);
    at += kName;
    k.raw = tag == kExportedTag ? std::string_view(at, kRaw) : "";
    key(k);
  };
  spool_.ReadBack([&](std::string_view piece) {
    const char* at = piece.data();
    std::size_t left = piece.size();
    // A row cut by the piece's end: completed from this piece first.
    if (!carry.empty()) {
      // Adds single bytes so that carry stops at exactly one row: with 20 bytes of a key row
      // carried over, 5 more are taken and the rest of the piece is left for the loop below.
      while (row_length(carry.data(), carry.size()) == 0 && left > 0) {
        carry.push_back(*at++);
        --left;
      }
      if (row_length(carry.data(), carry.size()) == 0) return;
      // The views passed to the callback point into carry, so it is cleared only after the
      // callback returns.
      take(carry.data());
      carry.clear();
    }
    while (const std::size_t length = row_length(at, left)) {
      take(at);
      at += length;
      left -= length;
    }
    // Keeps the cut row's start, as `piece` is not used beyond this call; empty when the piece
    // ended on a row's end.
    carry.assign(at, left);
  });
  if (!carry.empty()) throw std::logic_error("a spooled row cut short");
}

}  // namespace batch
