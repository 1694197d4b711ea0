float r1(vec3 p,float e){return fract(sin(dot(gl_FragCoord.xyz+e,p))*43758.5453+e);}
vec2 r2(vec3 p){return vec2(r1(vec3(1),p.x+p.z),r1(vec3(1),p.y+p.z));}
