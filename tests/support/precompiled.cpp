// Holds the precompiled toolkit headers that the test programs share (see tests/CMakeLists.txt).
int main() {
    return 0;
}
