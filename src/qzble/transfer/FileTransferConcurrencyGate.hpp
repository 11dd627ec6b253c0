#pragma once

namespace qzble {

/// Lets one block-protocol transfer at a time through the file adapters that share it. Created
/// unlocked with no waiters; taking and passing it on come with the transfers themselves.
class FileTransferConcurrencyGate {};

}  // namespace qzble
