// Entry point: per-pixel jitter, the fixed thin-lens camera, one path per pass
// added to the running sum in fr. Needs r2 and pt.
void main(){uv=gl_FragCoord.xy/u.xy;fs=u.z;vec2 ns=r2(vec3(uv,fs));
vec2 uv2=(2.*(gl_FragCoord.xy+ns)-u.xy)/u.y;
vec3 ro=vec3(.2,.6,-1),ww=normalize(vec3(-1.2,1.1,4)-ro),uu=normalize(cross(vec3(.1,.9,0),ww)),vv=normalize(cross(ww,uu)),
er=normalize(vec3(uv2,5)),rd=er.x*uu+er.y*vv+er.z*ww,go=.015*vec3(2.*ns-1.,0),gd=normalize(5.*er-go);
ro+=go.x*uu+go.y*vv;rd+=gd.x*uu+gd.y*vv;
c=pt(ro,normalize(rd))+texture(fr,uv).xyz;}
