// Reaching into the loaded module's image, for the few edges no host call
// shows: a function the module keeps to itself, and an import a test answers
// in place of the host library.
#pragma once
#include <string>

#include "module_harness.h"

namespace q7test {

// The address in the loaded module of a function it does not export (its
// allocation operators), from the symbol table of its file: the .so itself,
// or the DLL's debug file beside it. Null when the name is not found.
void *HiddenFunction(const Module &module, const std::string &name);

// Points the loaded module's import of a host function at a replacement and
// returns the address the import held; null when the module does not import
// the name. The module stays changed until it is unloaded.
void *ReplaceImport(const Module &module, const std::string &name, void *replacement);

}  // namespace q7test
