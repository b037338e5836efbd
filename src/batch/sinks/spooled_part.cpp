// The rows of a spooled part: a tag byte, then fixed fields in host byte
// order (the spool never leaves the process), an orphan's key records last.
#include "batch/sinks/spooled_part.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "services/files/file_error.hpp"

namespace batch {
namespace {

constexpr char kKeyTag = 'K';        // a walked key without its address record
constexpr char kExportedTag = 'E';   // an exported one, with it
constexpr char kPastCountTag = 'P';  // a key record past the key count
constexpr char kOrphanTag = 'O';
constexpr char kEmptyRunTag = 'R';  // empty records no key points at
constexpr std::size_t kRaw = converter::kAddressRecordLength;
constexpr std::size_t kName = 12;
constexpr std::size_t kKey = converter::kKeyRecordLength;

// tag, record (8), pointer (2), fate or would-be-live, bytes present,
// control byte (has, offset, field, value), the key record's bytes stored
// (1), the key record (its stored bytes, then zeros).
constexpr std::size_t kKeyRow = 1 + 8 + 2 + 1 + 1 + 4 + 1 + kKey;
// tag, record (8), raw, kind, count of key records (4), then 8 each.
constexpr std::size_t kOrphanHead = 1 + 8 + kRaw + 1 + 4;
// tag, first (8), last (8).
constexpr std::size_t kEmptyRunRow = 1 + 8 + 8;

template <typename T>
void Put(T value, std::string* out) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out->append(bytes, sizeof(T));
}

template <typename T>
T Get(const char*& at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  at += sizeof(T);
  return value;
}

void PutKeyRecord(std::string_view stored, std::string* out) {
  stored = stored.substr(0, kKey);
  out->push_back(static_cast<char>(stored.size()));
  out->append(stored);
  out->append(kKey - stored.size(), '\0');
}

}  // namespace

SpooledPart::SpooledPart(services::files::Os& os,
                         services::files::HostPath folder, Keys keys)
    : spool_(os, std::move(folder)), keys_(keys) {}

void SpooledPart::Key(const converter::KeyVisit& visit, KeyFate fate,
                      std::string_view raw) {
  const bool exported = fate == KeyFate::kExported;
  if (exported && keys_ == Keys::kLeftOut) return;
  row_.clear();
  row_.push_back(exported ? kExportedTag : kKeyTag);
  Put<std::int64_t>(visit.record_number, &row_);
  Put<std::int16_t>(visit.address_pointer, &row_);
  row_.push_back(static_cast<char>(fate));
  row_.push_back(static_cast<char>(visit.address_bytes_present));
  const converter::ControlByte control =
      visit.control_byte.value_or(converter::ControlByte{});
  row_.push_back(visit.control_byte ? 1 : 0);
  row_.push_back(static_cast<char>(control.record_offset));
  row_.push_back(static_cast<char>(control.field));
  row_.push_back(static_cast<char>(control.value));
  PutKeyRecord(visit.key_stored, &row_);
  if (exported) row_.append(raw);
  spool_.Append(row_);
}

void SpooledPart::PastKeyCount(const PastCountEvent& key) {
  row_.clear();
  row_.push_back(kPastCountTag);
  Put<std::int64_t>(key.record, &row_);
  Put<std::int16_t>(key.pointer, &row_);
  row_.push_back(key.would_be_live ? 1 : 0);
  row_.append(5, '\0');
  PutKeyRecord(key.stored, &row_);
  spool_.Append(row_);
}

void SpooledPart::Orphan(const OrphanEvent& orphan) {
  keys_here_.assign(orphan.by.deleted_keys.begin(),
                    orphan.by.deleted_keys.end());
  keys_here_.insert(keys_here_.end(), orphan.by.keys_past_count.begin(),
                    orphan.by.keys_past_count.end());
  std::sort(keys_here_.begin(), keys_here_.end());
  row_.clear();
  row_.push_back(kOrphanTag);
  Put<std::int64_t>(orphan.record, &row_);
  row_.append(orphan.raw);
  row_.push_back(static_cast<char>(orphan.by.kind));
  Put<std::uint32_t>(static_cast<std::uint32_t>(keys_here_.size()), &row_);
  for (const std::int64_t record : keys_here_) Put<std::int64_t>(record, &row_);
  spool_.Append(row_);
}

void SpooledPart::EmptyOrphans(std::int64_t first, std::int64_t last) {
  row_.clear();
  row_.push_back(kEmptyRunTag);
  Put<std::int64_t>(first, &row_);
  Put<std::int64_t>(last, &row_);
  spool_.Append(row_);
}

namespace {

// The length of the row at `at`, or 0 when `left` bytes do not hold it.
std::size_t RowLength(const char* at, std::size_t left) {
  if (left == 0) return 0;
  std::size_t length = 0;
  switch (at[0]) {
    case kKeyTag:
    case kPastCountTag:
      length = kKeyRow;
      break;
    case kExportedTag:
      length = kKeyRow + kRaw;
      break;
    case kEmptyRunTag:
      length = kEmptyRunRow;
      break;
    case kOrphanTag: {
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
}

// An orphan's row after its tag, or a run of empty ones, into *o.
void TakeOrphan(char tag, const char* at, SpooledOrphan* o) {
  o->record = Get<std::int64_t>(at);
  o->key_records.clear();
  if (tag == kEmptyRunTag) {
    o->last = Get<std::int64_t>(at);
    o->raw = "";
    o->kind = OrphanKind::kNoKey;
    return;
  }
  o->last = o->record;
  o->raw = std::string_view(at, kRaw);
  at += kRaw;
  o->kind = static_cast<OrphanKind>(*at++);
  const auto count = Get<std::uint32_t>(at);
  for (std::uint32_t i = 0; i < count; ++i) {
    o->key_records.push_back(Get<std::int64_t>(at));
  }
}

// A key's row after its tag, walked or past the key count, into *k.
void TakeKey(char tag, const char* at, SpooledKey* k) {
  k->record = Get<std::int64_t>(at);
  k->pointer = Get<std::int16_t>(at);
  k->past_key_count = tag == kPastCountTag;
  k->control_byte.reset();
  if (k->past_key_count) {
    k->live = *at++ != 0;
    k->fate = KeyFate::kPointerNotAbove2;
    at += 5;
    k->bytes_present = 0;
  } else {
    k->fate = static_cast<KeyFate>(*at++);
    k->live = IsLive(k->fate);
    k->bytes_present = static_cast<unsigned char>(*at++);
    const bool control = *at++ != 0;
    converter::ControlByte byte;
    byte.record_offset = static_cast<unsigned char>(*at++);
    byte.field = static_cast<unsigned char>(*at++);
    byte.value = static_cast<unsigned char>(*at++);
    if (control) k->control_byte = byte;
  }
  const auto stored = static_cast<unsigned char>(*at++);
  k->name = std::string_view(at, kName);
  k->stored = std::string_view(at, stored);
  at += kKey;
  k->raw = tag == kExportedTag ? std::string_view(at, kRaw) : "";
}

}  // namespace

void SpooledPart::ReadBack(
    const std::function<void(const SpooledKey&)>& key,
    const std::function<void(const SpooledOrphan&)>& orphan) {
  SpooledKey k;
  SpooledOrphan o;
  const auto take = [&](const char* at) {
    const char tag = *at;
    if (tag == kEmptyRunTag || tag == kOrphanTag) {
      TakeOrphan(tag, at + 1, &o);
      orphan(o);
    } else {
      TakeKey(tag, at + 1, &k);
      key(k);
    }
  };
  // A row cut by a piece's end is completed from the next piece first.
  std::string carry;
  spool_.ReadBack([&](std::string_view piece) {
    const char* at = piece.data();
    std::size_t left = piece.size();
    if (!carry.empty()) {
      while (RowLength(carry.data(), carry.size()) == 0 && left > 0) {
        carry.push_back(*at++);
        --left;
      }
      if (RowLength(carry.data(), carry.size()) == 0) return;
      take(carry.data());
      carry.clear();
    }
    while (const std::size_t length = RowLength(at, left)) {
      take(at);
      at += length;
      left -= length;
    }
    carry.assign(at, left);
  });
  if (!carry.empty()) throw std::logic_error("a spooled row cut short");
}

}  // namespace batch
