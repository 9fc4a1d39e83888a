/*
 * Builds test fixtures in the compound file layout and the VBA project format. make_compound_file
 * turns slash-separated stream paths into a root, storages and streams, then lays them into
 * 512-byte sectors, putting streams under 4096 bytes into 64-byte mini sectors. compress_literal
 * wraps bytes in the container's chunk format using only literals, so no real compressor is
 * needed. make_vba_project writes a dir stream of little-endian records and one stream per module,
 * compresses them, and passes them all to make_compound_file.
 */
#include "core/tests/support/vba_fixture.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace quorvane::testing {

namespace {

// Ends every sector chain, and is the start of a stream that owns no sectors.
constexpr std::uint32_t kEnd = 0xFFFFFFFEu;
// Fills FAT entries past the last used sector and the header's unused FAT slots, and marks an
// absent sibling or child link.
constexpr std::uint32_t kFree = 0xFFFFFFFFu;
// Marks the sectors that hold the FAT itself.
constexpr std::uint32_t kFatSect = 0xFFFFFFFDu;

void put16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void set32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
std::size_t ceil_div(std::size_t a, std::size_t b) { return (a + b - 1) / b; }

// One directory entry. `children` are indices into the node vector, `data` points at the caller's
// stream bytes, and `start` and `size` are filled in during layout.
struct Node {
  std::string name;
  std::uint8_t type;  // 1 storage, 2 stream, 5 root
  std::vector<std::uint32_t> children;
  const std::string* data = nullptr;
  std::uint32_t start = kEnd;
  std::uint64_t size = 0;
};

// Writes a record as a 16-bit id, a 32-bit length and the bytes, all little-endian.
void record(std::string& s, std::uint16_t id, std::string_view data) {
  put16(s, id);
  put32(s, static_cast<std::uint32_t>(data.size()));
  s.append(data);
}
std::string u32_bytes(std::uint32_t v) {
  std::string s;
  put32(s, v);
  return s;
}
std::string u16_bytes(std::uint16_t v) {
  std::string s;
  put16(s, v);
  return s;
}
std::string utf16_ascii(std::string_view a) {
  std::string s;
  for (char c : a) put16(s, static_cast<unsigned char>(c));
  return s;
}

}  // namespace

// A storage is created once for each distinct path prefix, keyed with its trailing slash, so
// "VBA/a" and "VBA/b" share one VBA node; node 0 is the root.
std::string make_compound_file(const std::vector<CfbStream>& streams) {
  std::vector<Node> nodes{{"Root Entry", 5, {}}};
  std::map<std::string, std::uint32_t> storages{{"", 0}};
  for (const CfbStream& st : streams) {
    std::uint32_t parent = 0;
    std::string prefix;
    std::string_view rest = st.path;
    for (auto slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
      prefix += std::string(rest.substr(0, slash)) + "/";
      auto [it, fresh] = storages.emplace(prefix, static_cast<std::uint32_t>(nodes.size()));
      if (fresh) {
        nodes.push_back({std::string(rest.substr(0, slash)), 1, {}});
        nodes[parent].children.push_back(it->second);
      }
      parent = it->second;
      rest.remove_prefix(slash + 1);
    }
    nodes[parent].children.push_back(static_cast<std::uint32_t>(nodes.size()));
    nodes.push_back({std::string(rest), 2, {}, &st.bytes});
  }

  // Small streams go to the mini stream, the others to regular sectors.
  std::string ministream;
  std::vector<std::uint32_t> minifat;
  std::vector<const Node*> big;
  for (Node& n : nodes) {
    if (n.type != 2) continue;
    n.size = n.data->size();
    if (n.size >= 4096) {
      big.push_back(&n);
      continue;
    }
    // An empty stream takes no mini sectors and keeps start kEnd.
    std::size_t count = ceil_div(n.data->size(), 64);
    if (count == 0) continue;
    n.start = static_cast<std::uint32_t>(minifat.size());
    // Each mini sector points to the next one; a 150-byte stream starting at n gets the entries
    // n+1, n+2 and kEnd.
    for (std::size_t i = 0; i < count; ++i)
      minifat.push_back(i + 1 == count ? kEnd : static_cast<std::uint32_t>(minifat.size() + 1));
    ministream += *n.data;
    // Padding to whole mini sectors keeps each stream's offset in the mini stream equal to its
    // first mini sector index times 64.
    ministream.resize(minifat.size() * 64, '\0');
  }
  // Directory entries are 128 bytes, four to a sector.
  const std::size_t dir_sectors = ceil_div(nodes.size() * 128, 512);
  const std::size_t minifat_sectors = ceil_div(minifat.size() * 4, 512);
  const std::size_t mini_sectors = ceil_div(ministream.size(), 512);
  std::size_t other = dir_sectors + minifat_sectors + mini_sectors;
  for (const Node* n : big) other += ceil_div(n->size, 512);
  // The FAT must also cover its own sectors. With 200 other sectors, one FAT sector (128 entries)
  // is short of 201, while two (256 entries) cover 202, so the result is two.
  std::size_t fat_sectors = 1;
  while (fat_sectors * 128 < other + fat_sectors) ++fat_sectors;
  // The header lists at most 109 FAT sectors and no further FAT-list sectors are written, so
  // larger fixtures stop here.
  if (fat_sectors > 109) {
    std::fprintf(stderr, "make_compound_file: fixture too large\n");
    std::abort();
  }

  std::vector<std::uint32_t> fat(fat_sectors * 128, kFree);
  std::uint32_t next = 0;
  // Hands out consecutive sectors starting from `next`. The calls must follow the order in which
  // the parts are written below (FAT, directory, mini FAT, mini stream, large streams), because a
  // sector's place in the file is its position in that sequence.
  auto chain = [&](std::size_t count) -> std::uint32_t {
    if (count == 0) return kEnd;
    std::uint32_t first = next;
    for (std::size_t i = 0; i < count; ++i, ++next) fat[next] = i + 1 == count ? kEnd : next + 1;
    return first;
  };
  for (std::size_t i = 0; i < fat_sectors; ++i) fat[next++] = kFatSect;
  const std::uint32_t dir_start = chain(dir_sectors);
  const std::uint32_t minifat_start = chain(minifat_sectors);
  // The root entry's chain and size locate the mini stream.
  nodes[0].start = chain(mini_sectors);
  nodes[0].size = ministream.size();
  for (const Node* n : big) const_cast<Node*>(n)->start = chain(ceil_div(n->size, 512));

  std::string out;
  out.append("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  out.append(16, '\0');
  put16(out, 0x003E);
  put16(out, 3);
  put16(out, 0xFFFE);
  put16(out, 9);
  put16(out, 6);
  out.append(6, '\0');
  put32(out, 0);
  put32(out, static_cast<std::uint32_t>(fat_sectors));
  put32(out, dir_start);
  put32(out, 0);
  put32(out, 4096);
  put32(out, minifat_sectors ? minifat_start : kEnd);
  put32(out, static_cast<std::uint32_t>(minifat_sectors));
  put32(out, kEnd);
  put32(out, 0);
  // The FAT occupies sectors 0 to fat_sectors-1, because the first allocation step put it there.
  for (std::size_t i = 0; i < 109; ++i) put32(out, i < fat_sectors ? static_cast<std::uint32_t>(i) : kFree);

  auto pad = [&] { out.resize(ceil_div(out.size(), 512) * 512, '\0'); };
  // The FAT holds fat_sectors*128 four-byte entries, which is a whole number of sectors, so no
  // padding follows it.
  for (std::uint32_t v : fat) put32(out, v);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const Node& n = nodes[i];
    std::string e = utf16_ascii(n.name);
    e.resize(64, '\0');
    put16(e, static_cast<std::uint16_t>((n.name.size() + 1) * 2));
    e += static_cast<char>(n.type);
    e += '\1';
    put32(e, kFree);  // left
    put32(e, kFree);  // right, set below
    // The first child becomes the child link; the other children are reached through right links.
    put32(e, n.children.empty() ? kFree : n.children.front());
    e.append(16 + 4 + 16, '\0');
    put32(e, n.start);
    put32(e, static_cast<std::uint32_t>(n.size));
    put32(e, 0);
    out += e;
  }
  // Children of a storage hang off each other's right links.
  const std::size_t dir_at = (dir_start + 1) * 512;
  // The header fills the first 512 bytes, so sector k starts at (k+1)*512. Offset 72 in an entry
  // is its right link, which comes after the name, its length, two single bytes and the left link.
  for (const Node& n : nodes)
    for (std::size_t k = 0; k + 1 < n.children.size(); ++k)
      set32(out, dir_at + n.children[k] * 128 + 72, n.children[k + 1]);
  pad();
  for (std::uint32_t v : minifat) put32(out, v);
  pad();
  out += ministream;
  pad();
  for (const Node* n : big) {
    out += *n->data;
    pad();
  }
  return out;
}

// Emits a signature byte, then one raw chunk for each full 4096 input bytes, then one chunk for
// the tail in which a zero flag byte precedes each group of up to eight literal bytes.
std::string compress_literal(std::string_view raw) {
  std::string out = "\x01";
  while (!raw.empty()) {
    if (raw.size() >= 4096) {
      put16(out, 0x3000 | 4095);  // raw chunk of 4096 bytes
      out.append(raw.substr(0, 4096));
      raw.remove_prefix(4096);
      continue;
    }
    // A 3640-byte tail needs 455 flag bytes, making 4095 data bytes; one more byte of tail would
    // reach 4097, past a chunk's 4096-byte payload.
    if (raw.size() > 3640) {
      std::fprintf(stderr, "compress_literal: tail too long for a literal-only chunk\n");
      std::abort();
    }
    std::string data;
    for (std::size_t i = 0; i < raw.size(); i += 8) {
      data += '\0';
      data.append(raw.substr(i, 8));
    }
    // The low 12 bits carry the chunk size, header included, minus 3: "abc" gives 4 data bytes and
    // a field of 3.
    put16(out, static_cast<std::uint16_t>(0xB000 | (data.size() + 2 - 3)));
    out += data;
    raw = {};
  }
  return out;
}

// Module records follow the project records. Each module's stream begins with a cache prefix, and
// a module record carries that prefix's length, which is where the compressed source starts.
std::string make_vba_project(const std::vector<VbaFixtureModule>& modules, std::uint16_t code_page) {
  std::string dir;
  record(dir, 0x0001, u32_bytes(1));
  record(dir, 0x0002, u32_bytes(0x409));
  record(dir, 0x0014, u32_bytes(0x409));
  record(dir, 0x0003, u16_bytes(code_page));
  record(dir, 0x0004, "VBAProject");
  record(dir, 0x0005, "");
  record(dir, 0x0040, "");
  record(dir, 0x0006, "");
  record(dir, 0x003D, "");
  record(dir, 0x0007, u32_bytes(0));
  record(dir, 0x0008, u32_bytes(0));
  put16(dir, 0x0009);  // the version record: declares 4 bytes, carries 6
  put32(dir, 4);
  put32(dir, 1);
  put16(dir, 2);
  record(dir, 0x000C, "");
  record(dir, 0x003C, "");
  record(dir, 0x000F, u16_bytes(static_cast<std::uint16_t>(modules.size())));
  record(dir, 0x0013, u16_bytes(0xFFFF));
  std::vector<CfbStream> streams{{"PROJECT", "ID=\"{00000000-0000-0000-0000-000000000000}\"\r\n"},
                                 {"VBA/_VBA_PROJECT", std::string("\xCC\x61\xFF\xFF\x00\x00\x00", 7)}};
  for (std::size_t i = 0; i < modules.size(); ++i) {
    const VbaFixtureModule& m = modules[i];
    // A module without a stream name gets "Mod" followed by its position.
    std::string stream_name = m.stream_name.empty() ? "Mod" + std::to_string(i) : m.stream_name;
    record(dir, 0x0019, m.name);
    record(dir, 0x001A, stream_name);
    record(dir, 0x0032, utf16_ascii(stream_name));
    record(dir, 0x001C, "");
    record(dir, 0x0048, "");
    const std::string cache = "performance-cache";
    record(dir, 0x0031, u32_bytes(static_cast<std::uint32_t>(cache.size())));
    record(dir, 0x001E, u32_bytes(0));
    record(dir, 0x002C, u16_bytes(0xFFFF));
    record(dir, m.procedural ? 0x0021 : 0x0022, "");
    record(dir, 0x002B, "");
    bool stored = false;
    // When two modules name the same stream, only the first module's source is stored.
    for (const CfbStream& st : streams) stored = stored || st.path == "VBA/" + stream_name;
    if (!stored) streams.push_back({"VBA/" + stream_name, cache + compress_literal(m.source)});
  }
  // Closes the record list after the last module.
  record(dir, 0x0010, "");
  streams.push_back({"VBA/dir", compress_literal(dir)});
  return make_compound_file(streams);
}

}  // namespace quorvane::testing
