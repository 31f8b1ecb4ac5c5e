// The results of the tag protocol: what a tag executor, and one level of
// the interpreter's walk (engine/core/interpreter.h), hands back.
//
// kTagGoOn: the walk goes on after the tag (a level: its text has ended).
// kTagStop: the template stops (the generic error page follows unless a
// page was sent or zrnAbort was used).
// kTagExitLoop: zrnExitWhile or zrnExitFor: the nearest loop ends; it passes
// through zrnIf and zrnSelectCase bodies.
// kEndLevel: the running level ends as if its text had ended (zrnLocation);
// only the interpreter's own dispatch hands it back, never a level.
//
// A level's output switch goes the other way, to the block executors: while
// it is on the level's plain text goes to the reply, while off it is
// dropped (NoOutput of zrnWhile and zrnFor switches it off).
#pragma once

#include <cstdint>

namespace zrn {

enum class OutputSwitch : uint8_t { kOff, kOn };

constexpr int kTagStop = 0;
constexpr int kTagGoOn = 1;
constexpr int kTagExitLoop = -1;
constexpr int kEndLevel = 2;

// The result of a step that succeeded or not.
constexpr int tag_result(bool ok) { return ok ? kTagGoOn : kTagStop; }

}  // namespace zrn
