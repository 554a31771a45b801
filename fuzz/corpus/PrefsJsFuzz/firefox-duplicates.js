user_pref("network.proxy.type", 1);
user_pref("network.proxy.http", "a");
  user_pref( "network.proxy.http" , "b" ) ;
user_pref("network.proxy.type", 5)