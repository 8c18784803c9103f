// `molwb serve`: the web front end. It serves the page (host/web/page) and the data
// folder, and the page's two endpoints: the state (long-polled) and the user's
// actions, on 127.0.0.1 only and only to requests that carry the session token.
#pragma once

#include <string>

namespace molwb::web {

// argv[0] is "serve"; module_dir is where the module programs live. The exit status.
int serve_main(int argc, char** argv, const std::string& module_dir);

}  // namespace molwb::web
