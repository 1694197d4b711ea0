// Entry point: per-pixel jitter, the fixed thin-lens camera, one path per pass
// added to the running sum in fr (a non-finite path adds nothing). Needs r2, ru and pt.
void main(){uv=gl_FragCoord.xy/u.xy;fs=u.z;vec2 ns=fs>1024.?vec2(ru(0u),ru(1u)):r2(vec3(uv,fs));
vec2 uv2=(2.*(gl_FragCoord.xy+ns)-u.xy)/u.y;
vec3 ro=vec3(.2,.6,-1),ww=normalize(vec3(-1.2,1.1,4)-ro),uu=normalize(cross(vec3(.1,.9,0),ww)),vv=normalize(cross(ww,uu)),
er=normalize(vec3(uv2,5)),rd=er.x*uu+er.y*vv+er.z*ww,go=.015*vec3(2.*ns-1.,0),gd=normalize(5.*er-go);
ro+=go.x*uu+go.y*vv;rd+=gd.x*uu+gd.y*vv;
vec3 s=pt(ro,normalize(rd));c=(any(isnan(s))||any(isinf(s))?vec3(0):s)+texture(fr,uv).xyz;}
