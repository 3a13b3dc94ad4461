// The pool of recycled render states.
#pragma once

// Frees every pooled render state and empties the pool. Called by the
// library's shutdown when its reference count returns to 0; the pool stays
// usable afterwards.
void DestroyRenderStatePool();
