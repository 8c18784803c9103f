#include "host/web/request_checks.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "lib/fold_case.h"

namespace molwb::web {

namespace fs = std::filesystem;

std::string random_token() {
  unsigned char bytes[16];
  std::FILE* f = std::fopen("/dev/urandom", "rb");
  if (!f) return {};
  const bool ok = std::fread(bytes, 1, sizeof bytes, f) == sizeof bytes;
  std::fclose(f);
  if (!ok) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string t;
  for (unsigned char b : bytes) {
    t += kHex[b >> 4];
    t += kHex[b & 15];
  }
  return t;
}

bool token_matches(std::string_view given, std::string_view token) {
  if (token.empty() || given.size() != token.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i)
    diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}

bool loopback_host(std::string_view host, int port) {
  const std::string suffix = ":" + std::to_string(port);
  if (host.size() <= suffix.size() || host.substr(host.size() - suffix.size()) != suffix)
    return false;
  std::string name(host.substr(0, host.size() - suffix.size()));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return name == "127.0.0.1" || name == "localhost";
}

bool page_origin(std::string_view origin, int port) {
  constexpr std::string_view kScheme = "http://";
  if (origin.size() <= kScheme.size()) return false;
  std::string scheme(origin.substr(0, kScheme.size()));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return scheme == kScheme && loopback_host(origin.substr(kScheme.size()), port);
}

bool json_nesting_within(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

std::string safe_upload_name(std::string_view name) {
  if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos)
    name.remove_prefix(slash + 1);
  std::string safe;
  for (char c : name) {
    const bool plain =
        std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    safe += plain && static_cast<unsigned char>(c) < 128 ? c : '_';
  }
  // The end of a long name, which holds its extension.
  if (safe.size() > 100) safe.erase(0, safe.size() - 100);
  // No hidden files, and never "." or "..".
  const auto first = safe.find_first_not_of('.');
  safe = first == std::string::npos ? std::string() : safe.substr(first);
  if (safe.find_first_not_of("._-") == std::string::npos) return {};
  return safe;
}

namespace {

// True when p lies inside root (both canonical).
bool inside(const fs::path& root, const fs::path& p) {
  auto r = root.begin(), q = p.begin();
  for (; r != root.end(); ++r, ++q)
    if (q == p.end() || *r != *q) return false;
  return q != p.end();
}

}  // namespace

std::optional<fs::path> resolve_under(const fs::path& root, std::string_view rel, bool fold_case) {
  if (rel.empty() || rel.find('\0') != std::string_view::npos ||
      rel.find('\\') != std::string_view::npos || rel.front() == '/')
    return std::nullopt;
  std::error_code ec;
  const fs::path base = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  fs::path want = base / fs::path(rel).lexically_normal();
  if (!inside(base, want.lexically_normal())) return std::nullopt;
  if (fold_case) {
    const fs::path dir = want.parent_path();
    auto hit = find_folded(dir.string(), want.filename().string(), [](const std::string& p) {
      std::error_code e;
      return fs::exists(p, e);
    });
    if (!hit) return std::nullopt;
    want = dir / *hit;
  }
  // Symbolic links are followed before the check, so none leads out of the folder.
  const fs::path real = fs::canonical(want, ec);
  if (ec || !inside(base, real) || !fs::is_regular_file(real, ec)) return std::nullopt;
  return real;
}

std::string content_type(const fs::path& file) {
  const std::string ext = upper_case(file.extension().string());
  if (ext == ".HTML") return "text/html; charset=utf-8";
  if (ext == ".JS" || ext == ".MJS") return "text/javascript; charset=utf-8";
  if (ext == ".CSS") return "text/css; charset=utf-8";
  if (ext == ".JSON") return "application/json";
  if (ext == ".PNG") return "image/png";
  if (ext == ".SVG") return "image/svg+xml";
  // Tables, menus, help and molecule files are text.
  return "text/plain; charset=utf-8";
}

std::string without_server_folders(std::string text, const std::vector<std::string>& folders) {
  std::vector<std::string> longest_first;
  for (std::string f : folders) {
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    if (f.size() > 1) longest_first.push_back(f);
  }
  std::sort(longest_first.begin(), longest_first.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& f : longest_first) {
    for (std::size_t at = text.find(f); at != std::string::npos; at = text.find(f, at)) {
      const std::size_t end = at + f.size();
      // Only the whole folder: "/srv/up" is no part of "/srv/upper".
      if (end < text.size() && text[end] != '/' && text[end] != ':' && text[end] != ' ' &&
          text[end] != '\'' && text[end] != '"' && text[end] != ')') {
        at = end;
        continue;
      }
      const bool inside = end < text.size() && text[end] == '/';
      const std::string by = inside ? "" : "the server's folder";
      text.replace(at, inside ? f.size() + 1 : f.size(), by);
      at += by.size();
    }
  }
  return text;
}

}  // namespace molwb::web
