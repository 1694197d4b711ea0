// Light transport: normal nn, sphere tracer is, random direction cd (cz with its two
// draws given) and the path tracer pt.
// Needs the scene h, the toolkit's hh, v, bk and r1, the table sf and the globals uv, fs.
vec3 nn(vec3 x){vec2 e=vec2(.003,0);
return normalize(vec3(h(x+e.xyy,1).x-h(x-e.xyy,1).x,h(x+e.yxy,1).x-h(x-e.yxy,1).x,h(x+e.yyx,1).x-h(x-e.yyx,1).x));}
vec2 is(vec3 p,vec3 r,int k){float t=0.;int n=k==0?64:24;
for(int j=0;j<n;j++){float d=h(p+t*r,k).x;if(abs(d)<.001||t>9.)break;t+=d;}
return vec2(t,h(p+t*r,k).y);}
vec3 cz(vec3 n,float a,float x){float f=3.141*2.*x;
vec3 t=abs(n.x)<.5?cross(n,vec3(1,0,0)):cross(n,vec3(0,1,0)),b=cross(n,t);
return sqrt(a)*cos(f)*t+sqrt(a)*sin(f)*b+sqrt(1.-a)*n;}
vec3 cd(vec3 n,float e){return cz(n,r1(vec3(12.9898,78.233,151.7182),e),r1(vec3(63.7264,10.873,623.6736),e));}
vec3 pt(vec3 p,vec3 q){vec3 f=vec3(1);
for(int i=0;i<8;i++){vec2 t=is(p,q,i);if(t.x>9.)return vec3(0);
int id=int(t.y);vec3 x=p+q*t.x,s=sf[id].c;
if(id==7)s=4.*hh(40.+10.*v(10.*x));
if(id==2)s=10.*hh(40.+10.*v(10.*x));
if(id==5){vec2 b=bk(x.zy);s=b.x<.01?s*.5:s+(hh(20.+b.y/2.)-.5)/3.;}
if(sf[id].e>0.)return f*s;
vec3 n=nn(x);bool z=fs>1024.;uint j=uint(i)*8u;
if((z?ru(j+2u):r1(vec3(1),uv.x+uv.y+fs+float(i)))<sf[id].d)q=z?cz(n,ru(j+3u),ru(j+4u)):cd(n,fs*27.433727+float(i)/8.);
else{vec3 w=normalize(reflect(q,n));q=w+sf[id].g*(z?cz(w,ru(j+5u),ru(j+6u)):cd(w,fs*9.312+float(i)));}
p=x+.015*q;f*=s;}
return vec3(0);}
