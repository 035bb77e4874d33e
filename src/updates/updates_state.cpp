// The plugin-update checker's state: its HTTP client and empty lookup cache.
#include "updates/updates.hpp"

namespace brimvale::updates {

platform::HttpClientOptions updates_client_options() {
  platform::HttpClientOptions options;
  options.user_agent = std::string(platform::default_user_agent);
  options.timeout = platform::default_request_timeout;
  return options;
}

Result<std::unique_ptr<UpdatesState>> new_updates_state(UpdateSites sites,
                                                        platform::HttpClientOptions client_options,
                                                        MonotonicClock clock) {
  // When the client cannot be built, its error is passed on and no state is made.
  auto client = platform::HttpClient::create(std::move(client_options));
  if (!client) return fail(client.error());
  // An empty clock gets the steady clock here, so lookup_latest can call state->clock() without
  // checking it.
  if (!clock) clock = [] { return std::chrono::steady_clock::now(); };
  return std::make_unique<UpdatesState>(std::move(*client), std::move(sites), std::move(clock));
}

}  // namespace brimvale::updates
