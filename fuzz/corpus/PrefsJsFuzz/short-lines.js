x


ab