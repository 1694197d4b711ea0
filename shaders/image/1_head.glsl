#version 460
uniform vec3 u;uniform sampler2D fr;uniform sampler2D fn;out vec3 c;vec2 uv;float fs;
