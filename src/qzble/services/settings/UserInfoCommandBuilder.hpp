#pragma once

namespace qzble {

/// Builder of the user-side commands (profile, contacts, user name). Stateless. The handshake
/// holds one; the builder methods come with the user services.
struct UserInfoCommandBuilder {};

}  // namespace qzble
