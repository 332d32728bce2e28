#pragma once

#include <cstddef>
#include <cstdint>

namespace VaskSDK {

// The record that carries one message across the core library's boundary,
// shared in memory with the library: its layout is fixed (x86-64, natural
// alignment). Every text is NUL-terminated UTF-8, owned by the sender and
// valid for the call only. A version-1 record ends after flag3.
struct MessageStruct {
  int32_t structVersion;   // 2 in every record this program hands out
  const char* targetType;  // "Core", "Applet" or a core extension's name
  const char* targetAppletID;
  const char* targetAppletVersion;
  const char* targetInstanceID;
  const char* senderAppletID;
  const char* senderAppletVersion;
  const char* senderInstanceID;
  const char* messageName;
  const char* payload;
  bool isAsync;
  bool flag2;          // flag2, flag3, text10 and flag4 belong to the core library:
  bool flag3;          // they are carried unchanged
  const char* text10;  // version 2 and later
  bool flag4;          // version 2 and later
};

static_assert(sizeof(MessageStruct) == 104, "the record is 104 bytes");
static_assert(offsetof(MessageStruct, targetType) == 8);
static_assert(offsetof(MessageStruct, targetAppletID) == 16);
static_assert(offsetof(MessageStruct, targetAppletVersion) == 24);
static_assert(offsetof(MessageStruct, targetInstanceID) == 32);
static_assert(offsetof(MessageStruct, senderAppletID) == 40);
static_assert(offsetof(MessageStruct, senderAppletVersion) == 48);
static_assert(offsetof(MessageStruct, senderInstanceID) == 56);
static_assert(offsetof(MessageStruct, messageName) == 64);
static_assert(offsetof(MessageStruct, payload) == 72);
static_assert(offsetof(MessageStruct, isAsync) == 80);
static_assert(offsetof(MessageStruct, flag2) == 81);
static_assert(offsetof(MessageStruct, flag3) == 82);
static_assert(offsetof(MessageStruct, text10) == 88);
static_assert(offsetof(MessageStruct, flag4) == 96);

// Where a version-1 record ends: nothing at or after it is read from one.
constexpr size_t kMessageStructV1Size = offsetof(MessageStruct, text10);

// Frees an answer text the callee handed back; the caller calls it on the
// text once it has copied it.
using ReleaseFunction = bool (*)(const void* text);

// The host's message callback and the core library's processMessage export:
// an answer text (never to be written) and, in the slot, how to release it.
using MessageCallback = const char* (*)(const MessageStruct* message, ReleaseFunction* release);

// What a host hands to a party's initialize: five pointer-sized words. The
// first is not read; the second is the host message callback; the three
// after it are the host's (the core library host puts its log function in
// the third).
struct InitializationStructure {
  void* reserved;
  MessageCallback hostCallback;
  void* hostWord3;
  void* hostWord4;
  void* hostWord5;
};

static_assert(sizeof(InitializationStructure) == 5 * sizeof(void*));

}  // namespace VaskSDK
