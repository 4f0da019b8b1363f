#pragma once

// Handing memory the program no longer uses back to the system. A screenshot passes through several
// desktop-sized and region-sized pictures (the X server's reply to the grab, the snapshot, the editor's
// layers, the encoded upload); once the editor has closed, none of them is needed until the next shot, and
// the idle tray icon should not keep their pages.

namespace vexmira {

// Sets the allocator up, once at start-up before any large picture exists, so that large blocks are
// returned to the system when they are freed instead of staying with the allocator (which otherwise
// keeps growing what it holds back after each large block it frees, and keeps a freed block of another
// thread, such as the display connection's reader, in that thread's pool).
void tune_allocator();

// Returns the free pages the allocator still holds to the system. Called when a large window has closed
// and its pictures are gone; cheap on the small heap of an idle program.
void release_free_memory();

} // namespace vexmira
