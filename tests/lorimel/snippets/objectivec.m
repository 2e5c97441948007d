#import <Foundation/Foundation.h>
#import "Greeter.h"

// A greeter object
@interface Greeter : NSObject
@property (nonatomic, copy) NSString *name;
- (void)greet:(NSInteger)times;
@end

@implementation Greeter
- (void)greet:(NSInteger)times {
    for (NSInteger i = 0; i < times; i++) {
        NSLog(@"Hello, %@! %ld\n", self.name, (long)i);
    }
    NSArray *items = @[@1, @2];
    BOOL ok = items.count > 0 ? YES : NO;
}
@end
