#pragma once

namespace tw {

// Posted on the default notification centre with the buffered output as sender and no payload.
inline constexpr const char* VRLBufferedOutputDidStartNotification = "VRLBufferedOutputDidStartNotification";
inline constexpr const char* VRLBufferedOutputDidResumeNotification =
    "VRLBufferedOutputDidResumeNotification";
inline constexpr const char* VRLBufferedOutputDidFlushNotification = "VRLBufferedOutputDidFlushNotification";
inline constexpr const char* VRLBufferedOutputDidTryWriteChunkNotification =
    "VRLBufferedOutputDidTryWriteChunkNotification";
inline constexpr const char* VRLBufferedOutputDidSuccessWriteChunkNotification =
    "VRLBufferedOutputDidSuccessWriteChunkNotification";
inline constexpr const char* VRLBufferedOutputDidRetryWriteChunkNotification =
    "VRLBufferedOutputDidRetryWriteChunkNotification";

}  // namespace tw
