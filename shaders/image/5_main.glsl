void main(){uv=gl_FragCoord.xy/u.xy;fs=u.z;vec2 ns=r2(vec3(uv,fs));
vec2 p=(2.*(gl_FragCoord.xy+ns)-u.xy)/u.y;
c=.5+.5*cos(vec3(0,2,4)+length(p)*6.+vec3(ns,1.-ns.x)*3.)+texture(fr,uv).xyz;}
