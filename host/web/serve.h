// `molwb serve`: the web front end. It serves the page (host/web/page) and the data
// folder, and the page's two endpoints: the state (long-polled) and the user's
// actions, on 127.0.0.1 only and only to requests that carry the session token.
#pragma once

#include <string>

#include "host/web/web_host.h"

namespace molwb::web {

struct ServeOptions {
  WebOptions web;
  int port = 0;  // 0: any free port
  // Where the session file (unless --session names one), the token, the uploads and
  // the crystals' cells are kept across restarts; empty: nowhere.
  std::string state_dir;
};

// The user's state folder: $XDG_STATE_HOME/molwb, else ~/.local/state/molwb.
std::string default_state_dir();

// Where CONFIGURE SYSTEM keeps its paths unless --config says otherwise:
// $XDG_CONFIG_HOME/molwb/config, else ~/.config/molwb/config.
std::string default_config_file();

// Serves until SIGINT or SIGTERM; the exit status.
int serve_main(ServeOptions opts);

}  // namespace molwb::web
