/*
 * Fills the entry-point table through a caller-supplied lookup, and judges from context facts and
 * that table whether the views can draw. Both functions expand the same entry-point list, so they
 * visit the members in the same order.
 */
#include "views/GLEntryPoints.h"

namespace morvandelisk {

// Every name is looked up, even after a miss; the count lets the caller tell a complete table,
// which returns 0.
int LoadGLEntryPoints(TGLEntryPoints& table, TGLProcLookup lookup, void* user) {
  int missing = 0;
#define MORVANDELISK_GL_LOAD(ret, name, params)                                   \
  table.name = reinterpret_cast<ret(APIENTRY*) params>(lookup("gl" #name, user)); \
  if (table.name == nullptr) ++missing;
  MORVANDELISK_GL_ENTRY_POINTS(MORVANDELISK_GL_LOAD)
#undef MORVANDELISK_GL_LOAD
  return missing;
}

// The checks run in order, so the reason reported is the first that fails; missing entry points
// are checked only after the context passes.
std::string CheckGLUsable(const TGLEntryPoints& table, const TGLContextFacts& facts) {
  if (!facts.Valid) return "no valid OpenGL context";
  if (facts.CoreProfile) return "OpenGL core profile (the views need the compatibility profile)";
  if (facts.MajorVersion < 3) return "OpenGL version below 3.0";
#define MORVANDELISK_GL_CHECK(ret, name, params) \
  if (table.name == nullptr) return "missing OpenGL entry point gl" #name;
  MORVANDELISK_GL_ENTRY_POINTS(MORVANDELISK_GL_CHECK)
#undef MORVANDELISK_GL_CHECK
  return {};
}

}  // namespace morvandelisk
