// The material table of the image shader, row = material id: d diffuse share,
// g gloss spread, e emissive flag, c colour. Shared by every lane type.
#pragma once

namespace vitrea_cpu {

struct Material {
    float d, g, e;
    float c[3];
};

const Material MATERIALS[16] = {
    {1.f, 0.f, 0.f, {1.f, 1.f, 1.f}},          {1.f, 0.f, 1.f, {.4f, .8f, 3.f}},
    {1.f, 0.f, 1.f, {1.f, 0.f, 0.f}},          {1.f, 0.f, 0.f, {.92f, 0.f, 1.f}},
    {.2f, .02f, 0.f, {1.f, .67f, .47f}},       {1.f, 0.f, 0.f, {.8f, .72f, .54f}},
    {1.f, 0.f, 1.f, {.02f, .02f, .02f}},       {1.f, 0.f, 1.f, {.5f, 0.f, 0.f}},
    {1.f, 0.f, 1.f, {2.6f, 1.6f, 4.f}},        {.2f, .01f, 0.f, {1.3f, 1.15f, .49f}},
    {1.f, 0.f, 0.f, {.1f, .08f, .18f}},        {1.f, 0.f, 0.f, {.8f, .63f, .32f}},
    {1.f, 0.f, 0.f, {.33f, .44f, .42f}},       {1.f, 0.f, 0.f, {.14f, .26f, .6f}},
    {1.f, 0.f, 0.f, {.73f, .12f, .1f}},        {1.f, 0.f, 0.f, {.27f, .2f, .1f}},
};

}  // namespace vitrea_cpu
