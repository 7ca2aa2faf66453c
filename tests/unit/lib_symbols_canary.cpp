// A fill loop compiled with loop-pattern replacement forced on (and generic tuning, under which the compiler
// calls memset for it instead of expanding the fill inline).
// The library symbol check must notice that call, which shows the check can fail.
namespace tarno {
void* canary_fill(void* destination, int value, unsigned count) {
    unsigned char* d = static_cast<unsigned char*>(destination);
    for (unsigned i = 0; i < count; ++i) d[i] = static_cast<unsigned char>(value);
    return destination;
}
}  // namespace tarno
