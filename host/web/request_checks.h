// The checks every request to `molwb serve` passes before anything else: the session
// token, a Host header that names the loopback address (against DNS rebinding), and
// file paths that stay inside the folder they are served from.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace molwb::web {

// 128 random bits from /dev/urandom as 32 hex digits; empty when it cannot be read.
std::string random_token();

// Compares in time independent of where the texts differ.
bool token_matches(std::string_view given, std::string_view token);

// "127.0.0.1:PORT" or "localhost:PORT" (any case), nothing else.
bool loopback_host(std::string_view host_header, int port);

// The regular file that rel names inside root, or nullopt when it lies outside root
// (after "..", symbolic links and all), is not a regular file or the name is malformed.
// With fold_case, a last component with no exact match matches case-insensitively,
// as the data folder's DOS names do.
std::optional<std::filesystem::path> resolve_under(const std::filesystem::path& root,
                                                   std::string_view rel, bool fold_case);

// The Content-Type for a served file, by its extension.
std::string content_type(const std::filesystem::path& file);

// "http://127.0.0.1:PORT" or "http://localhost:PORT" (any case): the page's own origin,
// the only one whose POSTs are taken (against cross-site requests that carry a token
// leaked to another page).
bool page_origin(std::string_view origin, int port);

// True when the JSON text nests arrays and objects at most max_depth deep (brackets
// inside strings do not count), so that a hostile body never reaches the parser and
// the recursive copies after it.
bool json_nesting_within(std::string_view text, int max_depth);

// The name an uploaded file is kept under: its last path component with every
// character outside [A-Za-z0-9._-] made '_', no leading dot, at most 100 characters;
// empty when nothing usable is left.
std::string safe_upload_name(std::string_view name);

// A message for the page with the server's own folders taken out: a path inside one
// of them is left as its part below that folder (an upload's file name), the folder
// named alone as "the server's folder". The longest folder that matches wins.
std::string without_server_folders(std::string text, const std::vector<std::string>& folders);

}  // namespace molwb::web
