// Menus (requests 20-23, 71-73): the host keeps each menu's items beside the header,
// item blocks and texts it writes into host memory, where modules read and may change
// them; one menu at a time is shown. A menu file of the data folder has one item a
// line: "TEXT", "TEXT | HELP NAME", "-" for a blank cell; "#" starts a comment line.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/core/memory/host_memory.h"

namespace molwb {

// A menu as the host keeps it; its header and items also live in host memory.
struct HostMenu {
  std::int16_t handle = 0;
  std::uint32_t header = 0;  // address of the header record
  struct Item {
    std::string text;  // empty for a blank cell
    std::int16_t color = 0;
    std::string help;
    std::uint32_t own_help = 0;  // a help name the host allocated (loaded menus)
    std::uint32_t own_text = 0;  // the text the host wrote, 0 for a blank cell
  };
  std::vector<Item> items;
  // The item blocks the host allocated, in chain order. The host reaches items and
  // frees blocks through these, never through the links modules can rewrite.
  std::vector<std::uint32_t> item_blocks;

  // Every block of the menu the host allocated, the header last.
  std::vector<std::uint32_t> own_blocks() const;
};

class Menus {
 public:
  // The menus' blocks go into host_blocks, the host's own that modules may not free.
  Menus(HostMemory& mem, std::set<std::uint32_t>& host_blocks)
      : mem_(mem), host_blocks_(host_blocks) {}

  // A new empty menu's handle, 0 when memory is short.
  std::int16_t create();
  // Appends an item; help_addr is a help name in host memory or 0. False when there is
  // no such menu or memory is short.
  bool add(std::int16_t handle, std::int16_t color, const std::string& text,
           std::uint32_t help_addr);
  bool release(std::int16_t handle);
  // A menu from a menu file: its handle, 0 when the file cannot be read or memory is
  // short (nothing of it is left then).
  std::int16_t load_file(const std::string& path);
  // False when there is no such menu.
  bool show(std::int16_t handle);

  const HostMenu* shown() const { return find(shown_); }
  const HostMenu* find(std::int16_t handle) const;
  // The address of item index (from 0) of the menu with this header, 0 when none.
  std::uint32_t item_addr(std::uint32_t header, std::int16_t index) const;
  // The help name of item index as its record in host memory has it (modules may set
  // the pointer directly); nullopt when none.
  std::optional<std::string> item_help(const HostMenu& m, std::size_t index) const;

  // The menus as saved (undo, the session file).
  struct Table {
    std::map<std::int16_t, HostMenu> menus;
    std::int16_t next = 1;
    std::int16_t shown = 0;
  };
  Table table() const { return Table{menus_, next_, shown_}; }
  const std::map<std::int16_t, HostMenu>& all() const { return menus_; }
  std::int16_t next_handle() const { return next_; }
  std::int16_t shown_handle() const { return shown_; }
  void restore(Table t);
  // After a cut: a menu whose header or any block of its own is no longer live (the
  // host went down in the middle of its release) is released now, its live blocks
  // freed. The handles so released.
  std::vector<std::int16_t> drop_broken();

 private:
  HostMemory& mem_;
  std::set<std::uint32_t>& host_blocks_;
  std::map<std::int16_t, HostMenu> menus_;
  std::int16_t next_ = 1;
  std::int16_t shown_ = 0;
};

}  // namespace molwb
