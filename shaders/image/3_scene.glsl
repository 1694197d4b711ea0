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
// apse wall: rose window, blind arcade on gold ground, doorway, ornament, plaque
d=dot(p,vec3(0,0,-1))+6.7;
if(d<r.x){b=p-vec3(0,3.3,6.8);d=ex(b,z(b.xy),.15);r.x=max(r.x,-d);
b.z-=.15;war(vec2(ex(b,z(b.xy),.1),7));
b=p-vec3(0,0,6.8);b.x=mod(b.x,.4)-.2;d=ex(b,abs(a(b.xy,.2,.6))-.02,.1);
b=p-vec3(.2,0,6.8);b.x=mod(b.x,.4)-.2;d=min(d,ex(b,abs(a(b.xy,.2,.6))-.02,.1));r.x=max(r.x,-d);
if(p.y<3.&&abs(p.x)>.7)war(vec2(dot(p-vec3(0,0,6.84),vec3(0,0,-1)),9));
r.x=max(r.x,-min(ex(p,a(p.xy,.7,1.4),6.9),ex(p,a(p.xy,.5,1.2),7.)));
b=p-vec3(0,0,7.1);b.x=abs(b.x);war(vec2(ex(b,k(b.xy),.22),9));
b=p-vec3(0,.5,6.9);d=bx(b-vec3(0,.4,0),vec3(.3,.3,.05));
if(d<r.x){war(vec2(m(b,1.,1.,.8,.01,1),bx(b-vec3(.01,.4,.1),vec3(.2,.23,.23))<0.?10.:15.));
b-=vec3(.005,.36,.01);war(vec2(ex(b,a(b.xy,.07,.16),.01),11));
b-=vec3(0,.04,.001);war(vec2(bx(b,vec3(.25,.27,.01)),12));}}
// robed figure with staff, lamp flame, hidden halo and veil of light
d=bx(p-vec3(0,0,6.5),vec3(.25,2.7,.1));
if(d<r.x){b=p-vec3(0,.2,6.5);q=qor(b.xy,3.)+vec2(-.022,.2);
war(vec2(ex(b,min(length(b.xy-vec2(-.01,.18))-.015,max(min(a(b.xy,.02,.13),
mix(a(b.xy-vec2(0,.1),.035,.03),max(a(q,.03,.06),-a(q+vec2(0,.04),.025,.07)),step(0.,b.x))),
-a(b.xy,.01,.05)))-.02*v(25.*b),.01),6));
b.xy=qor(b.xy,4.)+vec2(.22,.23);war(vec2(y(b,.003,.2),6));
b.y+=.2;war(vec2(length(b)-.02,2));
if(i>0)war(vec2(length(b)-.25,2));
b=p-vec3(0,0,6.5);b.xy=qor(b.xy,3.)+vec2(-.022,.2);
war(vec2(max(ex(b,abs(b.x-mix(.5,.25+.25*v(10.*b)*min(b.y*b.y*b.y,2.),4.*b.x))-.04,.04),
-bx(p-vec3(0,0,7),vec3(.65))),8));}
// congregation: one grid cell per lookup, each figure shifted along x by its cell's hash
d=bx(p-vec3(0,0,2.3),vec3(.9,.2,1.8));
if(d<r.x){b=p;vec3 c=vec3(floor((p.xz+.4*.5)/.4),1);b.xz=mod(p.xz+.4*.5,.4)-.2;
b.x-=(rr(c)-.5)*.2;
war(vec2(ex(b,min(length(b.xy-vec2(0,.19))-.01,max(min(a(b.xy,.02,.13),a(b.xy-vec2(0,.13),.027,.03)),
-a(b.xy,.01,.05)))-.01*v(vec3(p.x*5.,p.z*5.,1)*5.),.01),6));}
// sandstone: bricks in the z-y plane, a few eroded, the rest standing out by their value
if(r.y==5.){vec2 w=bk(p.zy);r.x-=w.x;if(w.y<3.)r.x+=.025*v(10.*p);else r.x-=.0004*w.y;}
return r;}
