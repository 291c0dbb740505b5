// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where this system keeps the CA certificates it trusts, for a TLS client
// that verifies its server.
#include <string>

namespace Platform {

// The folder of hashed PEM certificates (OpenSSL's CApath) that the system
// trusts: /etc/ssl/certs on Linux. Empty where the system keeps them where
// OpenSSL cannot read them (Windows' certificate store): there a client
// must be given its CA, and must never fall back to a folder of that name,
// which on Windows any user may make at the root of a drive. Any thread.
std::string SystemCaFolder();

} // namespace Platform
