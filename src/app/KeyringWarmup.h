#pragma once

// The first read of the API key at start-up connects to the desktop's Secret
// Service over D-Bus and negotiates an encrypted session before it can ask for
// the secret; that costs tens of milliseconds on the page's start-up path.
// warmUpSecretService() does the connecting on a thread of its own while the
// web view loads the page; libsecret keeps the connected service for the
// process, so the first real lookup only searches and reads. No secret is
// read here.

namespace kestrel::app {

void warmUpSecretService();

} // namespace kestrel::app
