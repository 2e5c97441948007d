// A program that links the engine as the service does (no test resource
// candidate) and asks twice whether math can be typeset, so the tests can
// watch the resource search and its messages under different environments.
#include <pdf_engine/dezediz.h>

#include <cstdio>

int main() {
    int first = dezediz_math_available();
    int second = dezediz_math_available();
    float w = 0, h = 0, d = 0;
    int id = dezediz_math_register("x^2", 0, &w, &h, &d, 11, 400);
    std::printf("available=%d,%d id=%d\n", first, second, id);
    return 0;
}
