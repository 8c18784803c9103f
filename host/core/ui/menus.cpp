#include "host/core/ui/menus.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>

#include "lib/display_records.h"
#include "lib/far_ptr.h"
#include "lib/molstore.h"

namespace molwb {

namespace {

// The help name at addr (a menu item's record points at it); none for 0 or a name
// outside host memory.
std::optional<std::string> help_name(const HostMemory& mem, std::uint32_t addr) {
  if (!addr) return std::nullopt;
  const auto name = mem.text_view(addr, 64);
  return name ? std::optional<std::string>(*name) : std::nullopt;
}

constexpr std::int16_t kLoadedItemColor = 11;

// One line of a menu file: its item text ("" for a blank cell) and help name, or
// nullopt for a comment or an empty line.
struct MenuLine {
  std::string text, help;
};
std::optional<MenuLine> parse_menu_line(std::string line) {
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  if (line.empty() || line[0] == '#') return std::nullopt;
  MenuLine m{line, ""};
  if (auto bar = line.find(" | "); bar != std::string::npos) {
    m.text = line.substr(0, bar);
    m.help = line.substr(bar + 3);
    while (!m.help.empty() && m.help.front() == ' ') m.help.erase(m.help.begin());
  }
  if (m.text == "-") m.text.clear();  // a blank cell
  return m;
}

}  // namespace

std::int16_t Menus::create() {
  // Handles are 1..32767: the search looks at each once, and with every one taken the
  // request fails (answer 0).
  std::int16_t h = next_ > 0 ? next_ : 1;
  int looked = 0;
  for (; menus_.count(h) && looked < 32767; ++looked)
    h = static_cast<std::int16_t>(h >= 32767 ? 1 : h + 1);
  if (looked == 32767) return 0;
  std::uint32_t hdr = mem_.alloc_zero(sizeof(MENU_HDR), 1);
  if (!hdr) return 0;
  next_ = static_cast<std::int16_t>(h >= 32767 ? 1 : h + 1);
  FarPtr<MENU_HDR>(hdr)->handle = h;
  menus_[h] = HostMenu{h, hdr, {}, {}};
  host_blocks_.insert(hdr);
  return h;
}

std::vector<std::uint32_t> HostMenu::own_blocks() const {
  std::vector<std::uint32_t> out;
  for (const Item& item : items)
    for (std::uint32_t a : {item.own_text, item.own_help})
      if (a) out.push_back(a);
  out.insert(out.end(), item_blocks.begin(), item_blocks.end());
  if (header) out.push_back(header);
  return out;
}

bool Menus::add(std::int16_t handle, std::int16_t color, const std::string& text,
                std::uint32_t help_addr) {
  auto it = menus_.find(handle);
  if (it == menus_.end()) return false;
  HostMenu& m = it->second;
  FarPtr<MENU_HDR> hdr(m.header);
  if (!hdr.get()) return false;
  const std::size_t index = m.items.size();
  // The item's block: the chain grows by one block of ten items at a time.
  if (index / kItemsPerMenuBlock >= m.item_blocks.size()) {
    FarPtr<MENU_BLOCK> block(mem_.alloc_zero(sizeof(MENU_BLOCK), 1));
    if (!block) return false;
    host_blocks_.insert(block.addr);
    if (m.item_blocks.empty())
      hdr->items = block;
    else
      FarPtr<MENU_BLOCK>(m.item_blocks.back())->next = block;
    m.item_blocks.push_back(block.addr);
  }
  FarPtr<MENU_BLOCK> block(m.item_blocks[index / kItemsPerMenuBlock]);
  std::uint32_t text_addr = 0;
  if (!text.empty()) {
    text_addr = mem_.alloc(text.size() + 1);
    if (!text_addr) return false;
    std::memcpy(mem_.base() + text_addr, text.c_str(), text.size() + 1);
    host_blocks_.insert(text_addr);
  }
  MENU_ITEM& item = block->item[index % kItemsPerMenuBlock];
  item.text = FarPtr<char>(text_addr);
  item.color = color;
  item.value = 0;
  item.help = FarPtr<char>(help_addr);
  hdr->count = static_cast<std::int16_t>(index + 1);
  std::string help;  // none when the name lies outside host memory
  if (const auto name = help_name(mem_, help_addr)) help = *name;
  m.items.push_back({text, color, std::move(help), 0, text_addr});
  return true;
}

bool Menus::release(std::int16_t handle) {
  auto it = menus_.find(handle);
  if (it == menus_.end()) return false;
  // Only what the host allocated for the menu goes: an item a module pointed at
  // other memory (the communication area, its own blocks) keeps that memory.
  for (std::uint32_t a : it->second.own_blocks()) {
    host_blocks_.erase(a);
    mem_.free(a);
  }
  menus_.erase(it);
  if (shown_ == handle) shown_ = 0;
  return true;
}

std::vector<std::int16_t> Menus::drop_broken() {
  std::vector<std::int16_t> broken;
  for (const auto& [h, m] : menus_) {
    const auto own = m.own_blocks();
    if (!std::all_of(own.begin(), own.end(), [&](std::uint32_t a) { return mem_.live(a); }))
      broken.push_back(h);
  }
  for (std::int16_t h : broken) {
    // Nothing was allocated since the cut: a live block of the list is still the menu's.
    for (std::uint32_t a : menus_[h].own_blocks())
      if (mem_.live(a)) {
        host_blocks_.erase(a);
        mem_.free(a);
      }
    menus_.erase(h);
    if (shown_ == h) shown_ = 0;
  }
  return broken;
}

std::int16_t Menus::load_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) return 0;
  std::int16_t h = create();
  if (!h) return 0;
  for (std::string line; std::getline(in, line);) {
    const auto item = parse_menu_line(std::move(line));
    if (!item) continue;
    std::uint32_t help_addr = 0;
    if (!item->help.empty()) {
      help_addr = mem_.alloc(item->help.size() + 1);
      if (!help_addr) {
        release(h);
        return 0;
      }
      std::memcpy(mem_.base() + help_addr, item->help.c_str(), item->help.size() + 1);
      host_blocks_.insert(help_addr);
    }
    if (!add(h, kLoadedItemColor, item->text, help_addr)) {
      if (help_addr) {
        host_blocks_.erase(help_addr);
        mem_.free(help_addr);
      }
      release(h);
      return 0;
    }
    menus_[h].items.back().own_help = help_addr;
  }
  return h;
}

bool Menus::show(std::int16_t handle) {
  if (!menus_.count(handle)) return false;
  shown_ = handle;
  return true;
}

const HostMenu* Menus::find(std::int16_t handle) const {
  auto it = menus_.find(handle);
  return it == menus_.end() ? nullptr : &it->second;
}

std::uint32_t Menus::item_addr(std::uint32_t header, std::int16_t index) const {
  for (const auto& [h, m] : menus_) {
    if (m.header != header || index < 0 || index >= static_cast<int>(m.items.size())) continue;
    const std::size_t k = static_cast<std::size_t>(index / kItemsPerMenuBlock);
    if (k >= m.item_blocks.size()) return 0;
    return m.item_blocks[k] + offsetof(MENU_BLOCK, item) +
           static_cast<std::uint32_t>(index % kItemsPerMenuBlock) * sizeof(MENU_ITEM);
  }
  return 0;
}

std::optional<std::string> Menus::item_help(const HostMenu& m, std::size_t index) const {
  const std::size_t k = index / kItemsPerMenuBlock;
  FarPtr<MENU_BLOCK> b(k < m.item_blocks.size() ? m.item_blocks[k] : 0);
  if (!b.get()) return std::nullopt;
  const MENU_ITEM rec = b->item[index % kItemsPerMenuBlock];
  return help_name(mem_, rec.help.addr);
}

void Menus::restore(Table t) {
  menus_ = std::move(t.menus);
  next_ = t.next;
  shown_ = t.shown;
}

}  // namespace molwb
