#include "Platform/Nethrel/NethrelVici.h"

namespace nethrel::vici {
namespace {

constexpr size_t kMaxName = 255;
constexpr size_t kMaxValue = 65535;

bool fail(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

void putName(std::vector<uint8_t>& out, const std::string& name) {
  out.push_back(static_cast<uint8_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
}

void putValue(std::vector<uint8_t>& out, const std::string& value) {
  out.push_back(static_cast<uint8_t>(value.size() >> 8));
  out.push_back(static_cast<uint8_t>(value.size() & 0xFF));
  out.insert(out.end(), value.begin(), value.end());
}

bool encodeSection(const Section& section, std::vector<uint8_t>& out, std::string* why) {
  for (const Section::Item& item : section.items) {
    if (item.key.size() > kMaxName) return fail(why, "key longer than 255 bytes");
    switch (item.kind) {
      case Section::Kind::kValue:
        if (item.value.size() > kMaxValue) return fail(why, "value longer than 65535 bytes");
        out.push_back(kKeyValue);
        putName(out, item.key);
        putValue(out, item.value);
        break;
      case Section::Kind::kList:
        out.push_back(kListStart);
        putName(out, item.key);
        for (const std::string& v : item.list) {
          if (v.size() > kMaxValue) return fail(why, "list item longer than 65535 bytes");
          out.push_back(kListItem);
          putValue(out, v);
        }
        out.push_back(kListEnd);
        break;
      case Section::Kind::kSection:
        out.push_back(kSectionStart);
        putName(out, item.key);
        if (!item.section.empty() && !encodeSection(item.section.front(), out, why)) return false;
        out.push_back(kSectionEnd);
        break;
    }
  }
  return true;
}

// Reads within [fAt, fEnd) only.
struct Reader {
  const uint8_t* fAt;
  const uint8_t* fEnd;
  bool byte(uint8_t* b) {
    if (fAt >= fEnd) return false;
    *b = *fAt++;
    return true;
  }
  bool name(std::string* s) {
    uint8_t n = 0;
    if (!byte(&n) || static_cast<size_t>(fEnd - fAt) < n) return false;
    s->assign(reinterpret_cast<const char*>(fAt), n);
    fAt += n;
    return true;
  }
  bool value(std::string* s) {
    uint8_t hi = 0, lo = 0;
    if (!byte(&hi) || !byte(&lo)) return false;
    const size_t n = static_cast<size_t>(hi) << 8 | lo;
    if (static_cast<size_t>(fEnd - fAt) < n) return false;
    s->assign(reinterpret_cast<const char*>(fAt), n);
    fAt += n;
    return true;
  }
};

}  // namespace

bool isNamed(PacketType type) {
  return type == kCmdRequest || type == kEventRegister || type == kEventUnregister || type == kEvent;
}

Section& Section::add(std::string key, std::string value) {
  Item item;
  item.key = std::move(key);
  item.value = std::move(value);
  items.push_back(std::move(item));
  return *this;
}

Section& Section::addList(std::string key, std::vector<std::string> values) {
  Item item;
  item.key = std::move(key);
  item.kind = Kind::kList;
  item.list = std::move(values);
  items.push_back(std::move(item));
  return *this;
}

Section& Section::addSection(std::string key) {
  Item item;
  item.key = std::move(key);
  item.kind = Kind::kSection;
  item.section.emplace_back();
  items.push_back(std::move(item));
  return items.back().section.front();
}

const std::string* Section::value(const std::string& key) const {
  for (const Item& i : items)
    if (i.kind == Kind::kValue && i.key == key) return &i.value;
  return nullptr;
}

const std::vector<std::string>* Section::list(const std::string& key) const {
  for (const Item& i : items)
    if (i.kind == Kind::kList && i.key == key) return &i.list;
  return nullptr;
}

const Section* Section::section(const std::string& key) const {
  for (const Item& i : items)
    if (i.kind == Kind::kSection && i.key == key && !i.section.empty()) return &i.section.front();
  return nullptr;
}

bool Section::operator==(const Section& other) const {
  if (items.size() != other.items.size()) return false;
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& a = items[i];
    const Item& b = other.items[i];
    if (a.key != b.key || a.kind != b.kind || a.value != b.value || a.list != b.list || a.section != b.section)
      return false;
  }
  return true;
}

bool encodePacket(const Packet& packet, std::vector<uint8_t>& out, std::string* why) {
  out.clear();
  out.push_back(packet.type);
  if (isNamed(packet.type)) {
    if (packet.name.size() > kMaxName) return fail(why, "name longer than 255 bytes");
    putName(out, packet.name);
  }
  if (!encodeSection(packet.body, out, why)) return false;
  if (out.size() > kMaxSegment) return fail(why, "packet larger than 512 KiB");
  return true;
}

bool encodeSegment(const Packet& packet, std::vector<uint8_t>& out, std::string* why) {
  std::vector<uint8_t> body;
  if (!encodePacket(packet, body, why)) return false;
  const auto n = static_cast<uint32_t>(body.size());
  out = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
         static_cast<uint8_t>(n)};
  out.insert(out.end(), body.begin(), body.end());
  return true;
}

bool decodePacket(const uint8_t* data, size_t size, Packet* out, std::string* why) {
  Reader r{data, data + size};
  uint8_t type = 0;
  if (!r.byte(&type) || type > kEvent) return fail(why, "no packet type or an unknown one");
  *out = Packet{};
  out->type = static_cast<PacketType>(type);
  if (isNamed(out->type) && !r.name(&out->name)) return fail(why, "packet name past the end");
  // The open sections, innermost last; `list` is the open list, if any.
  std::vector<Section*> open{&out->body};
  std::vector<std::string>* list = nullptr;
  uint8_t element = 0;
  while (r.byte(&element)) {
    std::string key, value;
    if (list && element != kListItem && element != kListEnd) return fail(why, "only list items inside a list");
    switch (element) {
      case kSectionStart:
        if (!r.name(&key)) return fail(why, "section name past the end");
        open.push_back(&open.back()->addSection(std::move(key)));
        break;
      case kSectionEnd:
        if (open.size() < 2) return fail(why, "section end without its start");
        open.pop_back();
        break;
      case kKeyValue:
        if (!r.name(&key) || !r.value(&value)) return fail(why, "key or value past the end");
        open.back()->add(std::move(key), std::move(value));
        break;
      case kListStart:
        if (!r.name(&key)) return fail(why, "list name past the end");
        open.back()->addList(std::move(key), {});
        list = &open.back()->items.back().list;
        break;
      case kListItem:
        if (!list) return fail(why, "list item outside a list");
        if (!r.value(&value)) return fail(why, "list item past the end");
        list->push_back(std::move(value));
        break;
      case kListEnd:
        if (!list) return fail(why, "list end without its start");
        list = nullptr;
        break;
      default:
        return fail(why, "unknown element type");
    }
  }
  if (list || open.size() != 1) return fail(why, "section or list left open");
  return true;
}

DecodeResult decodeSegment(const uint8_t* data, size_t size, Packet* out, size_t* consumed, std::string* why) {
  if (size < 4) return kNeedMore;
  const size_t n = static_cast<size_t>(data[0]) << 24 | static_cast<size_t>(data[1]) << 16 |
                   static_cast<size_t>(data[2]) << 8 | data[3];
  if (n > kMaxSegment) {
    fail(why, "segment larger than 512 KiB");
    return kMalformed;
  }
  if (size - 4 < n) return kNeedMore;
  if (!decodePacket(data + 4, n, out, why)) return kMalformed;
  if (consumed) *consumed = 4 + n;
  return kDecoded;
}

}  // namespace nethrel::vici
