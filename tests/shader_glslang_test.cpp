// Checks the embedded image shader text with glslangValidator, a strict reference
// compiler, as a GLSL 4.60 fragment shader. Usage: shader_glslang_test <out.frag> [validator];
// without a validator the test reports itself skipped (exit code 77).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "renderer.h"

int main(int argc, char** argv) {
    if (argc < 3 || !argv[2][0]) {
        std::printf("glslangValidator not found; skipped\n");
        return 77;
    }
    std::FILE* file = std::fopen(argv[1], "wb");
    if (!file) {
        std::printf("cannot write %s\n", argv[1]);
        return 1;
    }
    const std::string text = imageShaderText;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    const std::string command = std::string("\"") + argv[2] + "\" \"" + argv[1] + "\"";
    const int status = std::system(command.c_str());
    std::printf("%s: %s\n", command.c_str(), status == 0 ? "accepted" : "rejected");
    return status == 0 ? 0 : 1;
}
