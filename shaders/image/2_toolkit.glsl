// Distance-field toolkit: union and rotation macros, hashes, per-pixel random numbers, palette,
// noise, bricks, 2-D profiles, primitives and the glyph plate that reads the atlas fn.
#define war(q) {vec2 e=q;if(e.x<r.x)r=e;}
#define qor(p,q) (mat2(cos(q),-sin(q),sin(q),cos(q))*(p))
#define mung(i) fract(pow(3.141/2.,(i)))
float rr(vec3 n){return fract(sin(dot(n,vec3(12.9898,4.1414,14.6313)))*43758.5453);}
float r1(vec3 p,float e){return fract(sin(dot(gl_FragCoord.xyz+e,p))*43758.5453+e);}
vec2 r2(vec3 p){return vec2(r1(vec3(1),p.x+p.z),r1(vec3(1),p.y+p.z));}
// Past frame 1024 the seeds of r1 grow too large for its sine to keep enough bits
// (512 values at frame 1024, 8 at frame 40000), so later frames draw from the
// integer hash pg (PCG) of pixel, frame and stream s instead: ru is in [0, 1) in
// steps of 2^-24. Stream 8i+j is draw j of bounce i (0, 1 jitter; 2 bounce kind;
// 3, 4 diffuse; 5, 6 glossy).
uint pg(uint v){uint s=v*747796405u+2891336453u;uint w=((s>>((s>>28u)+4u))^s)*277803737u;return (w>>22u)^w;}
float ru(uint s){uvec2 p=uvec2(gl_FragCoord.xy);return float(pg(p.x+pg(p.y+pg(uint(fs)+pg(s))))>>8u)*(1./16777216.);}
vec3 hh(float d){return .45+.3*sin(vec3(.05,.08,.1)*(abs(d)-1.));}
#define tri(p) abs((p)-floor(p)-.5)
float v(vec3 p){float d=.444*dot(tri(p*.15+tri(p.yzx*.075)),vec3(1));
p*=1.5773;p.yz=vec2(p.y+p.z,p.z-p.y)*.866;p.xz=vec2(p.x+p.z,p.z-p.x)*.866;
d+=.222*dot(tri(p*.225+tri(p.yzx*.1125)),vec3(1));
return abs(d-.5)*1.9+(1.-abs(sin(9.*d)))/20.;}
float ex(vec3 p,float d,float h){vec2 w=vec2(d,abs(p.z)-h);return min(max(w.x,w.y),0.)+length(max(w,0.));}
vec2 bk(vec2 p){vec2 q=p/vec2(.2,.15);q.x+=.5*step(.5,mod(q.y*.5,1.));
float n=30.*mung((floor(q.x)*7.+floor(q.y)*11.)*.05);vec2 f=q-floor(q);
return vec2(.01*(smoothstep(0.,.02,f.x)-smoothstep(.98,1.,f.x))*(smoothstep(0.,.02,f.y)-smoothstep(.98,1.,f.y)),n);}
float s(float d,float b){float u=b-.1,w=abs(mod(u+d+.025,.05)-.025);return -min(min(-d,b),(u-d+w)/2.);}
float a(vec2 p,float d,float h){vec2 q=vec2(abs(p.x)-d,abs(p.y));float t=p.y-h/2.;
if(t>=0.){float x=abs(p.x),l=(h*h-d*d)/(2.*d);
return (t-h)*l>x*h?length(vec2(x,t-h))-(d+l-length(vec2(h,l))):length(vec2(x+l,t))-(d+l);}
q.y-=h;float n=max(q.x,q.y);return n<0.?n:length(max(q,0.));}
float k(vec2 p){p=qor(p,pow(max(p.y-.8,0.),1.5)/4.);p.x-=.6;p*=vec2(17,20);
return min(min(abs(p.x-sin(p.y))-.2,abs(p.x-sin(p.y+2.))-.2),abs(p.x-sin(p.y+4.))-.2);}
float s(vec2 p){p-=vec2(0,1);vec2 b=vec2(0,-2);return length(p-b*dot(b,p)/4.);}
float z(vec2 p){float d=9.;
for(int j=0;j<4;j++){if(j>0)p=qor(p,3.141/4.);d=min(d,s(p)-(abs(p.y)<.8?.04:(1.-abs(p.y))/2.));}
return d;}
float y(vec3 p,float d,float r){vec2 q=vec2(abs(length(p.xz))-d,abs(p.y)-r);return min(max(q.x,q.y),0.)+length(max(q,0.));}
float bx(vec3 p,vec3 b){vec3 q=abs(p)-b;return length(max(q,0.))+min(max(q.x,max(q.y,q.z)),0.);}
float m(vec3 p,float d,float a,float s,float h,int i){float b=bx(p-vec3(0,s/2.,0),vec3(s*a/2.,s/2.,h));
vec2 w=vec2(d*(texture(fn,vec2(p.x/s*.33+.33*float(i)+.33/2.,p.y/s)).x-.005),abs(p.z/s)-h);
return max(b,s*(min(max(w.x,w.y),0.)+length(max(w,0.))));}
