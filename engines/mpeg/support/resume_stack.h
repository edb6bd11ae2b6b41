#pragma once
// The resume state of a suspended step. A step body runs on a stack of its
// own; when it needs the caller (its input ran dry) it suspends and the step
// call returns; the next step call continues it exactly there. Everything
// runs on the caller's thread. A zeroed resume_stack is idle, so it can sit
// inside a zeroed instance block.

struct resume_stack {
  void* fiber;  // private; null when no body is started
};

typedef void (*resume_body_fn)(void* arg);

// Continues a suspended body, or starts body(arg) when none is suspended.
// Returns true when the body is suspended again, false when it has returned.
bool resume_run(resume_stack* rs, resume_body_fn body, void* arg);

// Called from inside the body only: returns to the caller of resume_run; comes
// back when resume_run is called again. When the step is dropped instead, the
// body's stack is unwound from here (only its own locals are destroyed).
void resume_suspend(resume_stack* rs);

// True while a body is suspended in rs.
bool resume_pending(const resume_stack* rs);

// True when the calling code runs on rs's stack.
bool resume_inside(const resume_stack* rs);

// Drops a suspended body and frees its stack; idle does nothing. Must not be
// called from inside the body.
void resume_drop(resume_stack* rs);
