// Compiled only by the boundary tests (tests/CMakeLists.txt): includes one
// header, VX_HEADER, with the include folders of the library it stands for.
#include VX_HEADER
