// Evaluates image-shader functions on llvmpipe: the shipped shader files up to
// a chosen one, plus a test main, drawn once over a row of pixels. Case i reads
// its inputs with tin(k) (k = 0 .. perCase-1) and writes its result to c.
#pragma once

#include <string>
#include <vector>

struct Vec4 {
    float x, y, z, w;
};
struct Vec3 {
    float x, y, z;
};

// The shipped image shader files in shader order, from the first up to and
// including `last` (for example "3_scene.glsl"), concatenated.
std::string imageShaderSource(const std::string& last);

struct ShaderCases {
    std::string source;        // imageShaderSource(...) followed by a test main
    std::vector<Vec4> inputs;  // case i's k-th input at inputs[i * perCase + k]
    int perCase = 1;
    Vec3 u = {1920.0f, 1080.0f, 1.0f};  // the uniform u
    int x0 = 0, y0 = 0;                 // window pixel of case 0; cases run along +x
};

// Compiles (once per distinct source), draws and reads back one vec3 per case.
// On a compile or link failure returns nothing and puts the log in *log.
std::vector<Vec3> evalCases(const ShaderCases& cases, std::string* log);
