/*
 * Validates a binary list's object graph by hand, then lets libplist build its tree and converts
 * that tree to Json. ObjectGraph reads the trailer and walks depth first from the top object,
 * marking each object new, on the path or done; a shared object is checked once and a cycle is
 * caught, while costs and heights are summed upward. Parse calls plist_from_bin only after that
 * walk passes, and ToJson maps each node kind to the Json shape XML lists give.
 */
#include "foundation/utils/BinaryPropertyList.h"

#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "foundation/utils/PropertyList.h"
#include "foundation/utils/StringUtils.h"

namespace KIVOUtils {
namespace {

constexpr char kMagic[] = "bplist00";
constexpr size_t kMagicSize = sizeof kMagic - 1;
// The trailer ends the file. Byte 6 is the offset width and byte 7 the reference width, followed
// by three 8-byte big-endian fields: object count, top object and offset table position.
constexpr size_t kTrailerSize = 32;
// Each object reached costs at least kValueCost, so no more can be reached.
constexpr uint64_t kMaxObjects =
    BinaryPropertyList::kMaxExpandedSize / BinaryPropertyList::kValueCost;
// Binary dates count seconds from 2001-01-01.
constexpr int64_t kDateEpoch = 978307200;

struct PlistFree {
  void operator()(void* node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Reads `width` bytes, most significant first; {0x01, 0x02} with width 2 gives 258.
uint64_t BigEndian(const unsigned char* field, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value = (value << 8) | field[i];
  return value;
}

// A width above 8 would not fit a uint64_t.
bool IsWidth(uint64_t width) { return width >= 1 && width <= 8; }

// The objects a binary list's top value reaches, walked once each from the
// trailer's offset table before libplist reads the list.
class ObjectGraph {
 public:
  explicit ObjectGraph(const std::string& bytes)
      : data_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()) {}

  bool Check();

 private:
  enum class State : uint8_t { kNew, kOnPath, kDone };
  struct Visit {
    State state = State::kNew;
    uint8_t height = 0;  // 1 for a leaf
    uint64_t cost = 0;   // expanded, with everything below it
  };

  bool ReadTrailer();
  bool Offset(uint64_t index, uint64_t& offset) const;
  bool Take(uint64_t& at, uint64_t length, uint64_t& start) const;
  bool Count(uint64_t& at, unsigned info, uint64_t& count) const;
  bool Reference(uint64_t at, uint64_t& index) const;
  bool IsKey(uint64_t index) const;
  bool Walk(uint64_t index, int depth);
  bool WalkContainer(uint64_t refs, uint64_t count, bool dict, int depth, Visit& visit);

  const unsigned char* const data_;
  const size_t size_;
  uint64_t offsetWidth_ = 0;
  uint64_t refWidth_ = 0;
  uint64_t objects_ = 0;
  uint64_t top_ = 0;
  uint64_t table_ = 0;  // objects lie between the magic and the table
  std::vector<Visit> visits_;
};

bool ObjectGraph::Check() {
  if (!ReadTrailer()) return false;
  // objects_ is at most kMaxObjects (16777216 / 64 = 262144), which bounds this allocation.
  visits_.resize(static_cast<size_t>(objects_));
  return Walk(top_, 1);
}

bool ObjectGraph::ReadTrailer() {
  // A file larger than the expanded bound cannot pass, which also keeps its size within the
  // uint32_t later handed to libplist.
  if (size_ < kMagicSize + kTrailerSize || size_ > BinaryPropertyList::kMaxExpandedSize)
    return false;
  const unsigned char* trailer = data_ + size_ - kTrailerSize;
  offsetWidth_ = trailer[6];
  refWidth_ = trailer[7];
  objects_ = BigEndian(trailer + 8, 8);
  top_ = BigEndian(trailer + 16, 8);
  table_ = BigEndian(trailer + 24, 8);
  const uint64_t tableEnd = size_ - kTrailerSize;
  // The last test is written as a division so objects_ * offsetWidth_ cannot overflow. It keeps
  // the whole offset table between table_ and the trailer, which Offset relies on.
  return IsWidth(offsetWidth_) && IsWidth(refWidth_) && objects_ > 0 && objects_ <= kMaxObjects &&
         top_ < objects_ && table_ >= kMagicSize && table_ <= tableEnd &&
         objects_ <= (tableEnd - table_) / offsetWidth_;
}

bool ObjectGraph::Offset(uint64_t index, uint64_t& offset) const {
  // Callers pass index < objects_ (top_ and every reference are checked against it), so the read
  // stays inside the table.
  offset = BigEndian(data_ + table_ + index * offsetWidth_, offsetWidth_);
  return offset >= kMagicSize && offset < table_;
}

// Moves `at` past `length` bytes that must lie before the offset table.
bool ObjectGraph::Take(uint64_t& at, uint64_t length, uint64_t& start) const {
  // Compared as a difference so that at + length cannot overflow.
  if (at > table_ || length > table_ - at) return false;
  start = at;
  at += length;
  return true;
}

// A marker's count: its low four bits, or when they are all set, the
// integer object that follows.
bool ObjectGraph::Count(uint64_t& at, unsigned info, uint64_t& count) const {
  // For example, marker 0x53 gives 3, while 0x5F followed by 0x10 0x28 gives 40, read from a
  // one-byte integer.
  if (info != 0xF) {
    count = info;
    return true;
  }
  uint64_t marker = 0;
  // Only integers of 1, 2, 4 or 8 bytes may carry a count.
  if (!Take(at, 1, marker) || (data_[marker] & 0xF0) != 0x10 || (data_[marker] & 0x0F) > 3)
    return false;
  const uint64_t width = uint64_t{1} << (data_[marker] & 0x0F);
  uint64_t digits = 0;
  if (!Take(at, width, digits)) return false;
  count = BigEndian(data_ + digits, width);
  return true;
}

bool ObjectGraph::Reference(uint64_t at, uint64_t& index) const {
  index = BigEndian(data_ + at, refWidth_);
  return index < objects_;
}

// Dictionary keys are strings.
bool ObjectGraph::IsKey(uint64_t index) const {
  uint64_t offset = 0;
  if (!Offset(index, offset)) return false;
  const unsigned type = data_[offset] >> 4;
  return type == 0x5 || type == 0x6;
}

bool ObjectGraph::Walk(uint64_t index, int depth) {
  if (depth > PropertyList::kMaxDepth) return false;
  Visit& visit = visits_[static_cast<size_t>(index)];
  if (visit.state == State::kOnPath) return false;  // a cycle
  // A finished object is not walked again; its stored height tells how deep its subtree reaches
  // from here. An array of height 2 met at depth kMaxDepth - 1 reaches kMaxDepth and passes; met
  // one level lower, it fails.
  if (visit.state == State::kDone) return depth - 1 + visit.height <= PropertyList::kMaxDepth;
  uint64_t at = 0;
  if (!Offset(index, at)) return false;
  // Offset placed `at` before table_, so the marker byte lies inside the file.
  const unsigned marker = data_[at++];
  const unsigned info = marker & 0x0F;
  uint64_t payload = 0, count = 0, start = 0;
  switch (marker >> 4) {
    case 0x0:  // false, true; not null or fill
      if (marker != 0x08 && marker != 0x09) return false;
      break;
    case 0x1:  // integer of 1 to 16 bytes
      // Low bits 0 to 4 give 1, 2, 4, 8 or 16 payload bytes.
      if (info > 4) return false;
      payload = uint64_t{1} << info;
      break;
    case 0x2:  // real of 4 or 8 bytes
      if (info != 2 && info != 3) return false;
      payload = uint64_t{1} << info;
      break;
    case 0x3:  // date
      if (marker != 0x33) return false;
      payload = 8;
      break;
    case 0x4:  // data
    case 0x5:  // ASCII string
      if (!Count(at, info, count)) return false;
      payload = count;
      break;
    case 0x6:  // UTF-16 string
      // count is capped by table_ before it is doubled; the same cap at the container case keeps
      // count * refWidth_ * 2 from overflowing.
      if (!Count(at, info, count) || count > table_) return false;
      payload = count * 2;
      break;
    case 0xA:  // array
    case 0xD:  // dictionary: keys, then values
      if (!Count(at, info, count) || count > table_) return false;
      // Marked before the children are walked, so any child that leads back here is reported as a
      // cycle.
      visit.state = State::kOnPath;
      if (!Take(at, count * refWidth_ * ((marker >> 4) == 0xD ? 2 : 1), start) ||
          !WalkContainer(start, count, (marker >> 4) == 0xD, depth, visit))
        return false;
      visit.state = State::kDone;
      return true;
    default:  // UIDs, sets and unknown markers
      return false;
  }
  if (!Take(at, payload, start)) return false;
  // A leaf costs kValueCost plus its payload: "abc" costs 64 + 3 = 67.
  visit = {State::kDone, 1, BinaryPropertyList::kValueCost + payload};
  return true;
}

bool ObjectGraph::WalkContainer(uint64_t refs, uint64_t count, bool dict, int depth, Visit& visit) {
  uint64_t cost = BinaryPropertyList::kValueCost;
  uint8_t height = 0;
  // A dictionary's references hold all keys first and then all values, so i < count picks out the
  // keys.
  for (uint64_t i = 0; i < count * (dict ? 2 : 1); ++i) {
    uint64_t child = 0;
    if (!Reference(refs + i * refWidth_, child) || (dict && i < count && !IsKey(child)) ||
        !Walk(child, depth + 1))
      return false;
    const Visit& done = visits_[static_cast<size_t>(child)];
    cost += done.cost;
    // Checked after each child so a runaway sum stops at once: 300 references to a 60000-byte
    // string cost 60064 each and pass 16777216 at the 280th.
    if (cost > BinaryPropertyList::kMaxExpandedSize) return false;
    if (done.height > height) height = done.height;
  }
  visit.cost = cost;
  // Height is the tallest child plus one, so an empty container has height 1.
  visit.height = static_cast<uint8_t>(height + 1);
  return true;
}

// Formats whole seconds in UTC. It returns an empty string when gmtime_r or strftime fails, which
// makes the date node fail.
std::string DateText(int32_t seconds) {
  const time_t time = static_cast<time_t>(kDateEpoch + seconds);
  struct tm parts {};
  char text[32];
  if (gmtime_r(&time, &parts) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
    return std::string();
  return text;
}

bool ToJson(plist_t node, Json::Value& out);

// One item that fails to convert fails the whole array.
bool ArrayToJson(plist_t node, Json::Value& out) {
  out = Json::Value(Json::arrayValue);
  const uint32_t size = plist_array_get_size(node);
  for (uint32_t i = 0; i < size; ++i) {
    Json::Value item;
    if (!ToJson(plist_array_get_item(node, i), item)) return false;
    out.append(std::move(item));
  }
  return true;
}

bool DictToJson(plist_t node, Json::Value& out) {
  out = Json::Value(Json::objectValue);
  plist_dict_iter iterator = nullptr;
  plist_dict_new_iter(node, &iterator);
  // A missing iterator means failure; otherwise the loop runs until libplist hands back no item.
  bool ok = iterator != nullptr;
  while (ok) {
    char* key = nullptr;
    plist_t item = nullptr;
    plist_dict_next_item(node, iterator, &key, &item);
    if (item == nullptr) break;
    Json::Value member;
    ok = key != nullptr && ToJson(item, member);
    if (ok) out[key] = std::move(member);  // a later key wins, as in XML lists
    // The key is freed on every pass, whether or not it was stored.
    std::free(key);
  }
  std::free(iterator);
  return ok;
}

bool ToJson(plist_t node, Json::Value& out) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t value = 0;
      plist_get_bool_val(node, &value);
      out = Json::Value(value != 0);
      return true;
    }
    case PLIST_UINT: {
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      // libplist tells the 16-byte unsigned form from the 8-byte signed one
      // only when it compares the node with one it makes.
      const PlistPtr probe(plist_new_uint(value));
      // A match is read as signed (Integer(-1) comes out as intValue -1); a mismatch is read as
      // unsigned.
      out = plist_compare_node_value(node, probe.get())
                ? Json::Value(static_cast<Json::Int64>(value))
                : Json::Value(static_cast<Json::UInt64>(value));
      return true;
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      out = Json::Value(value);
      return true;
    }
    case PLIST_STRING: {
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      out = Json::Value(text != nullptr ? std::string(text, static_cast<size_t>(length)) : "");
      return true;
    }
    case PLIST_DATE: {
      int32_t seconds = 0, microseconds = 0;
      plist_get_date_val(node, &seconds, &microseconds);
      const std::string text = DateText(seconds);
      out = Json::Value(text);
      return !text.empty();
    }
    case PLIST_DATA: {
      uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(node, &length);
      std::string text;
      // Empty data becomes "" without calling the encoder.
      if (length > 0 &&
          !StringUtils::EncodeDataInBase64(bytes, static_cast<int>(length), text, nullptr))
        return false;
      out = Json::Value(text);
      return true;
    }
    case PLIST_ARRAY:
      return ArrayToJson(node, out);
    case PLIST_DICT:
      return DictToJson(node, out);
    default:
      return false;
  }
}

}  // namespace

bool BinaryPropertyList::IsBinary(const std::string& bytes) {
  return bytes.compare(0, kMagicSize, kMagic) == 0;
}

bool BinaryPropertyList::Parse(const std::string& bytes, Json::Value& value) {
  if (!IsBinary(bytes)) return false;
  ObjectGraph graph(bytes);
  if (!graph.Check()) return false;
  plist_t root = nullptr;
  plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  // owner frees the libplist tree on every return below, including a failed conversion.
  const PlistPtr owner(root);
  Json::Value parsed;
  if (root == nullptr || !ToJson(root, parsed)) return false;
  // value changes only here, after a full conversion, so every failure leaves it untouched.
  value.swap(parsed);
  return true;
}

}  // namespace KIVOUtils
