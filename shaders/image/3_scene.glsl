// Scene function h(p,i): the chapel as one distance field with material ids (.x distance, .y id);
// i > 0 adds the hidden lamps. Built from the toolkit; the order of unions, gates and carves is geometry.
vec2 h(vec3 p,int i){vec2 r=vec2(9),q;vec3 b;float d;
// nave: floor, rear plane, carpet, sky light, vault, columns, hidden lamps, beam, kerb, dais, box, sculpture
war(vec2(p.y+(min(fract(p.x),fract(p.z))<.01?.005:0.),4));
war(vec2(p.z+1.5,4));
war(vec2(max(p.y-.013,bx(p,vec3(.94,10,10))),3));
war(vec2(p.x+3.2,1));
b=p-vec3(-3.5,1.6,-.8);b.xy=qor(b.xy,-.2);b.xz=qor(b.xz,3.141/2.);b.x=mod(b.x+1.1,2.2)-1.1;
war(vec2(s(abs(ex(p,a(p.xy,3.,3.75),7.))-.16,ex(b,a(b.xy,.2,1.),1.))-(p.x<-2.5?0.:.2*v(2.*p)),p.x<-2.5?5.:0.));
b=p-vec3(-3.25,0,0);b.xz=mod(b.xz,3.)-1.5;
war(vec2(min(min(y(b,.25,.15),y(b,.22,.3)),y(b,.2,20.)),5));
if(i>0){war(vec2(length(p-vec3(.7,5,6.5))-.25,2));
b=p-vec3(-2,1.5,4.6);b.xz=qor(b.xz,3.141/2.);war(vec2(ex(b,a(b.xy,.1,.2),.01),2));}
b=p-vec3(-2.6,3.3,0);b.yz=qor(b.yz,3.141/2.);war(vec2(y(b,.17,20.),5));
war(vec2(bx(p-vec3(-2.8,0,0),vec3(.15,.1,10)),5));
war(vec2(y(p-vec3(0,0,7),1.,.15),5));
war(vec2(bx(p-vec3(0,.13,6.1),vec3(.2,.14,.12)),5));
b=p-vec3(-2.8,.5,2.2);b.xz=qor(b.xz,3.141/2.);war(vec2(m(b,.1,.4,2.,.02,0),4));
// tilted board: glyph plate and painted panel, materials per point
b=p-vec3(-2.8,1.1,4.6);b.xz=qor(b.xz,3.141/2.);b.yz=qor(b.yz,-.1);b.xy=qor(b.xy,.03);
d=bx(b-vec3(0,.4,0),vec3(.3,.3,.05));
if(d<r.x){war(vec2(m(b,.05,1.,.8,.01,2),bx(b-vec3(.02,.4,.1),vec3(.21,.23,.23))<0.?10.:4.));
b-=vec3(.02,.4,.005);
war(vec2(bx(b,vec3(.23,.23,.01)),b.y<-.08&&b.x>.03?13.:b.y>.03&&b.x<.03?14.:0.));}
// sandstone: bricks in the z-y plane, a few eroded, the rest standing out by their value
if(r.y==5.){vec2 w=bk(p.zy);r.x-=w.x;if(w.y<3.)r.x+=.025*v(10.*p);else r.x-=.0004*w.y;}
return r;}
