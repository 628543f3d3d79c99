// A library of a name no system library has, put beside the unit tests: what a planted file
// would be.
extern "C" __declspec(dllexport) int qs_planted() { return 1; }
