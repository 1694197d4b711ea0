#version 460
// Image shader head: the inputs (u, fr, fn), the output c, the per-pixel globals
// uv and fs (zero until main sets them, which keeps Mesa from warning that pt
// reads them uninitialised), and the material table sf (id = row; d diffuse share, g gloss, e emissive, c colour).
uniform vec3 u;uniform sampler2D fr;uniform sampler2D fn;out vec3 c;vec2 uv=vec2(0);float fs=0.;
struct mt{float d,g,e;vec3 c;};
const mt sf[]=mt[](
mt(1.,0.,0.,vec3(1)),
mt(1.,0.,1.,vec3(.4,.8,3)),
mt(1.,0.,1.,vec3(1,0,0)),
mt(1.,0.,0.,vec3(.92,0,1)),
mt(.2,.02,0.,vec3(1,.67,.47)),
mt(1.,0.,0.,vec3(.8,.72,.54)),
mt(1.,0.,1.,vec3(.02)),
mt(1.,0.,1.,vec3(.5,0,0)),
mt(1.,0.,1.,vec3(2.6,1.6,4)),
mt(.2,.01,0.,vec3(1.3,1.15,.49)),
mt(1.,0.,0.,vec3(.1,.08,.18)),
mt(1.,0.,0.,vec3(.8,.63,.32)),
mt(1.,0.,0.,vec3(.33,.44,.42)),
mt(1.,0.,0.,vec3(.14,.26,.6)),
mt(1.,0.,0.,vec3(.73,.12,.1)),
mt(1.,0.,0.,vec3(.27,.2,.1)));
